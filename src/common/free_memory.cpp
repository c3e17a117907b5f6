#include "common/free_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>  // defines __GLIBC__ under the GNU C library
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "common/number_text.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace welv_common {

namespace {

std::optional<std::uint64_t> system_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) {
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  return std::nullopt;
}

// The whole text of a file; empty when it cannot be read. (The files of /proc and of the
// cgroup hierarchies tell no size: they are read to their end.)
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parts of `text` between the `sep` characters, empty parts included.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(sep);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A count written in base ten, with nothing else but white space around it.
std::optional<std::uint64_t> count_of(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The figure of `key` in a memory.stat text, whose lines read "key figure".
std::optional<std::uint64_t> stat_figure(std::string_view stat, std::string_view key) {
  for (const std::string_view line : split(stat, '\n')) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ') {
      return count_of(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

// A path as mountinfo writes it: a space, a tab, a newline or a backslash in it is written as a
// backslash and three octal digits.
std::string unescaped(std::string_view s) {
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool listed(std::string_view list, std::string_view word) {
  const std::vector<std::string_view> words = split(list, ',');
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The first mount that `mounted` accepts (given the file system type and the super options of a
// mount) and that reaches the cgroup `path`: its mount point, and the cgroup's path below it.
struct CgroupMount {
  std::string point;
  std::string below;  // empty, or starting with '/'
};
template <class Accepts>
std::optional<CgroupMount> cgroup_mount(std::string_view path, std::string_view mountinfo, Accepts mounted) {
  for (const std::string_view line : split(mountinfo, '\n')) {
    // "id parent major:minor root mount-point options [optional fields] - type source super-options"
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> own = split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> fs = split(line.substr(dash + 3), ' ');
    if (own.size() < 5 || fs.size() < 3 || !mounted(fs[0], fs[2])) continue;
    const std::string root = unescaped(own[3]);
    // The mount shows the hierarchy from `root` down: the cgroup must lie at or under it.
    std::string_view below = path;
    if (root != "/") {
      if (!below.starts_with(root) || (below.size() > root.size() && below[root.size()] != '/')) continue;
      below.remove_prefix(root.size());
    }
    if (below == "/") below = {};
    return CgroupMount{unescaped(own[4]), std::string(below)};
  }
  return std::nullopt;
}

// The room every memory cgroup of the process leaves, the least of them; nothing when none
// sets a limit.
std::optional<std::uint64_t> cgroup_room_left() {
  std::optional<std::uint64_t> least;
  for (const std::string& dir :
       memory_cgroup_dirs(file_text("/proc/self/cgroup"), file_text("/proc/self/mountinfo"))) {
    // A version-2 cgroup has memory.max (but the root of the hierarchy, which has no limit);
    // a version-1 memory cgroup memory.limit_in_bytes.
    std::string limit = file_text(dir + "/memory.max");
    std::string usage;
    if (!limit.empty()) {
      usage = file_text(dir + "/memory.current");
    } else {
      limit = file_text(dir + "/memory.limit_in_bytes");
      usage = file_text(dir + "/memory.usage_in_bytes");
    }
    if (limit.empty()) continue;
    const std::optional<std::uint64_t> room = cgroup_room(limit, usage, file_text(dir + "/memory.stat"));
    if (room && (!least || *room < *least)) least = room;
  }
  return least;
}

}  // namespace

std::optional<std::uint64_t> cgroup_room(std::string_view limit, std::string_view usage,
                                         std::string_view stat) {
  const std::optional<std::uint64_t> cap = count_of(limit);
  const std::optional<std::uint64_t> used = count_of(usage);
  if (!cap || !used) return std::nullopt;
  std::optional<std::uint64_t> inactive = stat_figure(stat, "total_inactive_file");
  if (!inactive) inactive = stat_figure(stat, "inactive_file");
  const std::uint64_t counted = *used - std::min(*used, inactive.value_or(0));
  return *cap > counted ? *cap - counted : 0;
}

std::vector<std::string> memory_cgroup_dirs(std::string_view cgroups, std::string_view mountinfo) {
  std::vector<std::string> dirs;
  for (const std::string_view line : split(cgroups, '\n')) {
    // "hierarchy-id:controllers:path"; the version-2 hierarchy is "0::path". The path may
    // itself hold colons.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // A cgroup outside the process's cgroup namespace shows as a path through "..": no mount
    // the process sees reaches it.
    if (!path.starts_with('/') || path == "/.." || path.starts_with("/../")) continue;
    std::optional<CgroupMount> mount;
    if (id == "0" && controllers.empty()) {
      mount = cgroup_mount(path, mountinfo, [](std::string_view type, std::string_view) { return type == "cgroup2"; });
    } else if (listed(controllers, "memory")) {
      mount = cgroup_mount(path, mountinfo, [](std::string_view type, std::string_view options) {
        return type == "cgroup" && listed(options, "memory");
      });
    }
    if (!mount) continue;
    // The cgroup, then each one above it up to the mount point: a parent's limit bounds the
    // memory of all its children together.
    std::string_view below = mount->below;
    for (;;) {
      dirs.push_back(mount->point + std::string(below));
      if (below.empty()) break;
      below = below.substr(0, below.rfind('/'));
    }
  }
  return dirs;
}

std::optional<std::uint64_t> address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The first field of statm is the size of the mapped address space, in pages.
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (!(in >> pages) || page <= 0) return std::nullopt;
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(page);
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > mapped ? cap - mapped : 0;
}

std::optional<std::uint64_t> available_memory() {
  // The address-space limit first: once the process has mapped up to it, nothing is left
  // whatever the system has, and reading the other figures would itself need memory.
  std::optional<std::uint64_t> least = address_space_left();
  if (least && *least == 0) return least;
  for (const std::optional<std::uint64_t> room : {system_available(), cgroup_room_left()}) {
    if (room && (!least || *room < *least)) least = room;
  }
  return least;
}

double gigabytes(double bytes) { return std::round(bytes / 1e8) / 10.0; }

std::string memory_text(double bytes) {
  return bytes < 1e9 ? fmt::format("{} MB", Num{std::round(bytes / 1e6)})
                     : fmt::format("{} GB", Num{gigabytes(bytes)});
}

void release_free_memory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

}  // namespace welv_common
