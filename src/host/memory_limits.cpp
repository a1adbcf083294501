#include "memory.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace quillmere::host {

namespace {

/// Splits `text` at `separator`, keeping empty fields.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return fields;
        text.remove_prefix(at + 1);
    }
}

/// Calls `line` for every line of `text`.
template <typename F> void each_line(std::string_view text, F&& line) {
    for (const auto field : split(text, '\n')) {
        if (!field.empty())
            line(field);
    }
}

/// Where a cgroup hierarchy is mounted, and which of its groups the mount shows as its root.
struct CgroupMount {
    std::string_view root;
    std::string_view point;
};

/// The mounts of cgroup v2 (`version2`) or of the v1 hierarchy with the memory controller, from
/// mountinfo lines: "id parent major:minor root point options [optional...] - type source super".
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo, bool version2) {
    std::vector<CgroupMount> mounts;
    each_line(mountinfo, [&](std::string_view line) {
        const auto fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4)
            return;
        const auto type = dash[1];
        const bool memory_v1 = type == "cgroup" && [&] {
            const auto options = split(dash[3], ',');
            return std::find(options.begin(), options.end(), "memory") != options.end();
        }();
        if (version2 ? type == "cgroup2" : memory_v1)
            mounts.push_back({fields[3], fields[4]});
    });
    return mounts;
}

/// The limit a group's file states: a number of bytes, or nothing for "max" or unreadable text.
/// cgroup v1 writes "no limit" as the largest multiple of the page size below 2^63.
std::optional<std::uint64_t> parse_limit(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value >= (std::uint64_t{1} << 62))
        return std::nullopt;
    return value;
}

/// The lowest limit in `file` of the group at `path` (relative to the hierarchy's root) and of
/// its parents, as far as one of `mounts` shows them.
std::optional<std::uint64_t> lowest_limit(const std::vector<CgroupMount>& mounts,
                                          std::string_view path, std::string_view file,
                                          const FileReader& read) {
    std::optional<std::uint64_t> lowest;
    for (const auto& mount : mounts) {
        // The mount shows the hierarchy from its root on: the group's path must lie below it.
        std::string_view below = path;
        if (mount.root != "/") {
            if (below.substr(0, mount.root.size()) != mount.root)
                continue;
            below.remove_prefix(mount.root.size());
        }
        for (;;) {
            while (!below.empty() && below.back() == '/')
                below.remove_suffix(1);
            std::string name{mount.point};
            name.append(below).append("/").append(file);
            if (const auto text = read(name)) {
                if (const auto limit = parse_limit(*text))
                    lowest = lowest ? std::min(*lowest, *limit) : *limit;
            }
            if (below.empty())
                break;
            below = below.substr(0, below.rfind('/'));
        }
    }
    return lowest;
}

} // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view mountinfo,
                                                 std::string_view cgroups, const FileReader& read) {
    std::optional<std::uint64_t> lowest;
    const auto note = [&lowest](std::optional<std::uint64_t> limit) {
        if (limit)
            lowest = lowest ? std::min(*lowest, *limit) : *limit;
    };
    // Lines "hierarchy:controllers:path"; "0::path" is the unified (v2) hierarchy.
    each_line(cgroups, [&](std::string_view line) {
        const auto fields = split(line, ':');
        if (fields.size() != 3)
            return;
        if (fields[0] == "0" && fields[1].empty()) {
            note(lowest_limit(cgroup_mounts(mountinfo, true), fields[2], "memory.max", read));
            return;
        }
        const auto controllers = split(fields[1], ',');
        if (std::find(controllers.begin(), controllers.end(), "memory") != controllers.end())
            note(lowest_limit(cgroup_mounts(mountinfo, false), fields[2], "memory.limit_in_bytes",
                              read));
    });
    return lowest;
}

std::optional<std::uint64_t> job_memory_limit(std::uint32_t flags, std::uint64_t process_limit,
                                              std::uint64_t job_limit) noexcept {
    std::optional<std::uint64_t> lowest;
    if ((flags & JOB_LIMIT_PROCESS_MEMORY) != 0 && process_limit > 0)
        lowest = process_limit;
    if ((flags & JOB_LIMIT_JOB_MEMORY) != 0 && job_limit > 0)
        lowest = lowest ? std::min(*lowest, job_limit) : job_limit;
    return lowest;
}

} // namespace quillmere::host
