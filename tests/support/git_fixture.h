// Real repositories for tests, built with the git executable.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace test {

// Writes `file` in `repo`, stages and commits it; extra environment (e.g. GIT_COMMITTER_DATE) is
// applied to the commit only. Answers the new commit id.
std::string commit_file(const std::filesystem::path& repo, const std::string& file, const std::string& content,
                        const std::string& message,
                        std::initializer_list<std::pair<std::string, std::string>> env = {});

// A bare repository `origin.git` under root with one commit on main, and its clone `clone`.
struct ClonedRepo {
  std::filesystem::path origin;
  std::filesystem::path clone;
};
ClonedRepo make_cloned_repo(const std::filesystem::path& root);

// A folder holding an executable script `name` (a stub put first on PATH by the caller).
void write_script(const std::filesystem::path& path, const std::string& body);

// PATH with `dir` in front, for ScopedEnv.
std::string path_with(const std::filesystem::path& dir);

}  // namespace test
