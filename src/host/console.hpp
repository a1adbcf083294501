#pragma once

namespace quillmere::host {

/// Makes standard output and standard error write the program's bytes as they are: a line ends
/// in one line feed on every system (Windows would otherwise write carriage return, line feed).
/// Called first thing in main, before anything is written.
void write_standard_streams_verbatim() noexcept;

} // namespace quillmere::host
