# Makes the Windows download: run as `cmake -DPROGRAM=... -DREADME=... -DCOPYRIGHT=...
# -DVERSION=... -DOUT=... -P windows-zip.cmake`. The zip holds one folder,
# quillmere-<version>-windows-x64, with the program and the README and copyright file as text
# with Windows line ends. Its members carry one fixed time, so the same files give the same zip.
set(name quillmere-${VERSION}-windows-x64)
get_filename_component(out_dir ${OUT} DIRECTORY)
set(stage ${out_dir}/zip-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/${name})
file(COPY_FILE ${PROGRAM} ${stage}/${name}/quillmere.exe)
foreach(pair "${README};README.txt" "${COPYRIGHT};COPYRIGHT.txt")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${from} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${stage}/${name}/${to} "${text}")
endforeach()
file(REMOVE ${OUT})
# Relative member names: the archive is made from inside the stage.
execute_process(
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage} ${CMAKE_COMMAND} -E tar cf ${OUT} --format=zip
            "--mtime=2000-01-01 00:00:00 UTC" ${name}/quillmere.exe ${name}/README.txt ${name}/COPYRIGHT.txt
    COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
