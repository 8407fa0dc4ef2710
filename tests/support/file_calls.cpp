/*
 * Turns the trace of a run under strace into a list of file calls and answers two questions from
 * it: in which steps a file was replaced, and what a power cut could leave on disk. ParseFileCalls
 * reads the output of the command that FileCallTracer builds, and its calls then go either to
 * Replacements or, one by one, into a DiskModel. Both depend on the order of the trace, because a
 * descriptor number or a temporary name means something else once it is closed or renamed. The
 * model keeps current names and contents apart from the synced ones, and PowerCutStates combines
 * the two.
 */
#include "support/file_calls.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "base/file_names.h"

namespace {

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any other character counts as 0, so the caller checks for the escape first. "\x74" gives 7 * 16
// + 4 = 116, a 't'.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Reads "\x2f\x74..." from `at` up to `end_mark`; leaves `at` behind it.
std::string ReadHex(const std::string& text, size_t& at, char end_mark) {
  std::string bytes;
  while (at < text.size() && text[at] != end_mark) {
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x') {
      bytes += static_cast<char>(HexValue(text[at + 2]) * 16 + HexValue(text[at + 3]));
      at += 4;
    } else {
      bytes += text[at++];
    }
  }
  // If the mark never came, this leaves `at` one past the end of the text, which ends the loop of
  // ParseFileCalls as well.
  ++at;  // the end mark
  return bytes;
}

}  // namespace

// -xx writes every string in hex, so no quote, parenthesis or flag name inside a file's name or
// data can mislead ParseFileCalls. Without -f the lines begin with the call's name and not with a
// process id, as the parser expects.
std::vector<std::string> FileCallTracer(const std::string& trace) {
  // LeakSanitizer cannot run under ptrace; and strace names the files of
  // zarv's descriptors only while zarv is dumpable.
  return {kStrace, "-qq",
          "-y",    "-xx",
          "-s",    "1048576",
          "-E",    "ASAN_OPTIONS=detect_leaks=0",
          "-E",    "ZARV_ALLOW_CORE_DUMPS=1",
          "-o",    trace,
          "-e",    std::string("trace=") + kTracedFileCalls};
}

std::string FileCall::Text() const {
  std::string text = name + "(";
  if (fd >= 0) text += fd_path;
  for (const std::string& p : paths) text += (text.back() == '(' ? "" : ", ") + p;
  return text + ") = " + std::to_string(result);
}

std::vector<FileCall> ParseFileCalls(const std::string& trace) {
  std::vector<FileCall> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // Signal lines start with "---"; a line without both marks is no finished call.
    const size_t paren = line.find('(');
    const size_t end = line.find(") = ");
    if (paren == std::string::npos || end == std::string::npos || line.rfind("---", 0) == 0)
      continue;
    FileCall call;
    call.name = line.substr(0, paren);
    const std::string args = line.substr(paren + 1, end - paren - 1);
    call.creates = args.find("O_CREAT") != std::string::npos;
    call.appends = args.find("O_APPEND") != std::string::npos;
    call.truncates = args.find("O_TRUNC") != std::string::npos;
    // The number ends at the first other character: "3</d/f>" gives 3, "-1 ENOENT (...)" gives -1.
    call.result = std::strtol(line.c_str() + end + 4, nullptr, 10);
    // Strings, and descriptors with the path strace shows for them; a
    // relative path is taken against the descriptor before it.
    std::string base;
    for (size_t at = 0; at < args.size();) {
      if (args[at] == '"') {
        std::string text = ReadHex(args, ++at, '"');
        if (call.name == "write") {
          call.data = std::move(text);
        } else {
          // In renameat(5</a>, "x", 6</b>, "y"), with the strings decoded, `base` is first /a and
          // then /b, which gives /a/x and /b/y.
          call.paths.push_back(text.rfind('/', 0) == 0 || base.empty() ? text : base + "/" + text);
        }
      } else if (args[at] == '<') {
        const size_t mark = at;
        // Walks back over the digits before '<': in "4</d/f>" they give descriptor 4, while
        // AT_FDCWD has none and only sets `base`.
        size_t digits = mark;
        while (digits > 0 && args[digits - 1] >= '0' && args[digits - 1] <= '9') --digits;
        base = ReadHex(args, ++at, '>');
        // The directory descriptor of an openat or renameat is only a base for paths and must not
        // pass for the file the call works on.
        const bool on_descriptor = call.name == "write" || call.name == "fsync" ||
                                   call.name == "fdatasync" || call.name == "close";
        if (digits < mark && call.fd < 0 && on_descriptor) {
          call.fd = std::atoi(args.c_str() + digits);
          call.fd_path = base;
        }
      } else {
        ++at;
      }
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Each creation of a target's temporary file opens a new entry, and later calls add their steps to
// the latest one, as in "create write fsync close rename dirsync". Targets must be spelled as the
// paths in the trace are, or nothing matches.
std::vector<Replacement> Replacements(const std::vector<FileCall>& calls,
                                      const std::vector<std::string>& targets) {
  auto target_of = [&](const std::string& path) -> const std::string* {
    for (const std::string& t : targets)
      if (TemporaryPathFor(t) == path) return &t;
    return nullptr;
  };
  std::vector<Replacement> replacements;
  std::string temporary;
  bool temporary_gone = true;  // renamed or removed: its name is free again
  int fd = -1;
  auto step = [&](const std::string& name, const FileCall& call) {
    std::string& steps = replacements.back().steps;
    const std::string word = call.result < 0 ? name + "(failed)" : name;
    // Three successful writes in a row read as a single "write", so the steps do not depend on how
    // the data was split.
    if (name == "write" && steps.ends_with(" write")) return;  // one step, many pieces
    steps += " " + word;
  };
  for (const FileCall& call : calls) {
    const std::string* starts = call.name.starts_with("open") && call.creates && !call.paths.empty()
                                    ? target_of(call.paths.back())
                                    : nullptr;
    if (starts) {
      temporary = call.paths.back();
      // After a failed create there is no temporary of this replacement, so removing a leftover of
      // that name is not one of its steps.
      temporary_gone = call.result < 0;
      fd = static_cast<int>(call.result);
      replacements.push_back({*starts, call.result < 0 ? "create(failed)" : "create"});
      continue;
    }
    if (replacements.empty()) continue;
    const std::string& target = replacements.back().target;
    if (fd >= 0 && call.fd == fd) {
      if (call.name == "write") {
        step("write", call);
      } else if (call.name == "fsync" || call.name == "fdatasync") {
        step("fsync", call);
      } else if (call.name == "close") {
        step("close", call);
        // The kernel may give the number to the next file opened, such as the directory, whose
        // fsync must not count as the file's.
        fd = -1;
      }
    } else if (call.name.starts_with("rename") && call.paths.size() == 2 &&
               call.paths[0] == temporary && call.paths[1] == target) {
      step("rename", call);
    } else if ((call.name == "fsync" || call.name == "fdatasync") &&
               call.fd_path == DirName(target)) {
      step("dirsync", call);
    } else if (call.name.starts_with("unlink") && call.paths.size() == 1 &&
               call.paths[0] == temporary && !temporary_gone) {
      step("unlink", call);
    }
    // Comes after the steps, or a successful unlink would already find the name gone. A failed
    // rename leaves the file in place, so its cleanup still shows: "rename(failed) unlink".
    if (call.result >= 0 && call.paths.size() >= 1 && call.paths[0] == temporary &&
        (call.name.starts_with("rename") || call.name.starts_with("unlink")))
      temporary_gone = true;
  }
  return replacements;
}

// The given files count as fully on disk, names and contents. An inode is an index into `inodes_`
// and is never removed, since a synced name may still lead to it after a rename or unlink.
DiskModel::DiskModel(std::string dir, const Files& files, std::vector<std::string> ignored)
    : dir_(std::move(dir)), ignored_(std::move(ignored)) {
  for (const auto& [name, bytes] : files) {
    names_[name] = static_cast<int>(inodes_.size());
    inodes_.push_back({bytes, bytes});
  }
  synced_names_ = names_;
}

// Holds only for entries directly in `dir_`, compared as text; `name` is of use only when the
// result is true.
bool DiskModel::Followed(const std::string& path, std::string* name) const {
  if (DirName(path) != dir_) return false;
  *name = BaseName(path);
  return std::find(ignored_.begin(), ignored_.end(), *name) == ignored_.end();
}

void DiskModel::Apply(const FileCall& call) {
  if (call.result < 0) return;
  std::string name;
  if (call.name.starts_with("open") && !call.paths.empty()) {
    const std::string& path = call.paths.back();
    const int fd = static_cast<int>(call.result);
    // An open entry without an inode stands for the directory itself: its fsync settles names, and
    // writes to it are ignored.
    if (path == dir_) {
      open_[fd] = {};
      return;
    }
    if (!Followed(path, &name)) return;
    auto it = names_.find(name);
    if (it == names_.end()) {
      if (!call.creates) return;
      it = names_.emplace(name, static_cast<int>(inodes_.size())).first;
      inodes_.push_back({});
    }
    // Only the current content goes; the synced content stays until the next fsync.
    if (call.truncates) inodes_[it->second].bytes.clear();
    open_[fd] = {it->second, 0, call.appends};
  } else if (call.name == "write") {
    auto it = open_.find(call.fd);
    if (it == open_.end() || it->second.inode < 0) return;
    std::string& bytes = inodes_[it->second.inode].bytes;
    Open& open = it->second;
    if (open.appends) open.offset = bytes.size();
    // A short write counts only for what was taken: "abcdef" with result 4 adds "abcd".
    const std::string written = call.data.substr(0, static_cast<size_t>(call.result));
    if (bytes.size() < open.offset) bytes.resize(open.offset, '\0');
    // Overwrites what is there and grows the file by the rest: "XYZ" at offset 4 of "abcdef"
    // replaces 2 bytes and gives "abcdXYZ".
    bytes.replace(open.offset, std::min(written.size(), bytes.size() - open.offset), written);
    open.offset += written.size();
  } else if (call.name == "fsync" || call.name == "fdatasync") {
    auto it = open_.find(call.fd);
    if (it == open_.end()) return;
    if (it->second.inode < 0) {
      synced_names_ = names_;
    } else {
      // Settles the content but not the name: a new file can still be missing after a power cut
      // until its directory is synced.
      inodes_[it->second.inode].synced = inodes_[it->second.inode].bytes;
    }
  } else if (call.name == "close") {
    open_.erase(call.fd);
  } else if (call.name.starts_with("rename") && call.paths.size() == 2) {
    std::string to;
    if (!Followed(call.paths[0], &name)) return;
    auto from = names_.find(name);
    if (from == names_.end()) return;
    const int inode = from->second;
    names_.erase(from);
    // A file replaced here keeps its inode, which `synced_names_` may still name; a target outside
    // the followed names just drops the file.
    if (Followed(call.paths[1], &to)) names_[to] = inode;
  } else if (call.name.starts_with("unlink") && call.paths.size() == 1) {
    if (Followed(call.paths[0], &name)) names_.erase(name);
  }
}

// Each unsettled name is either as last synced or as it is now, independently of the others, so n
// names give 2^n states, and just one if all are settled. After a rename over "conf" with no
// directory sync, "conf" is the old file in one state and the new one in another.
std::vector<Files> DiskModel::PowerCutStates() const {
  // The names whose entry on disk may differ from the current one.
  std::vector<std::string> unsettled;
  std::map<std::string, int> all = synced_names_;
  all.insert(names_.begin(), names_.end());
  for (const auto& [name, inode] : all) {
    auto now = names_.find(name);
    auto then = synced_names_.find(name);
    const int current = now == names_.end() ? -1 : now->second;
    const int synced = then == synced_names_.end() ? -1 : then->second;
    // Compares inodes, not contents, so a file removed and created again under its name is
    // unsettled too.
    if (current != synced) unsettled.push_back(name);
  }
  std::vector<Files> states;
  for (size_t mask = 0; mask < (size_t{1} << unsettled.size()); ++mask) {
    std::map<std::string, int> entries = synced_names_;
    for (size_t i = 0; i < unsettled.size(); ++i) {
      if (!(mask & (size_t{1} << i))) continue;
      auto now = names_.find(unsettled[i]);
      if (now == names_.end()) {
        entries.erase(unsettled[i]);
      } else {
        entries[unsettled[i]] = now->second;
      }
    }
    Files files;
    // Content is what the last fsync saw; a file never synced comes out empty even if its name
    // reached the disk.
    for (const auto& [name, inode] : entries) files[name] = inodes_[inode].synced.value_or("");
    states.push_back(std::move(files));
  }
  return states;
}
