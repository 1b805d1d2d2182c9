/*
 * Makes a unique folder under /tmp with an empty .github/workflows tree. Tests write workflow
 * files into it, and the destructor removes the whole tree. echoWorkflow builds a one-job,
 * one-step workflow text, with an environment line when one is given.
 */
#pragma once
// For the devserver's own tests: a local checkout with workflow files.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace nimb::devserver::testing_support {

class TestRepo {
 public:
  TestRepo() {
    char tmpl[] = "/tmp/nimb-devserver-repo-XXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/.github/workflows");
  }
  ~TestRepo() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void write(const std::string& name, const std::string& text) const {
    // The stream truncates, so writing the same name again replaces the file.
    std::ofstream(root_ + "/.github/workflows/" + name) << text;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// One job, one step that prints text.
inline std::string echoWorkflow(const std::string& text,
                                const std::string& environment = "") {
  // The environment line is indented to sit under the build job.
  std::string env = environment.empty() ? "" : "    environment: " + environment + "\n";
  return "name: CI\non: workflow_dispatch\njobs:\n  build:\n"
         "    runs-on: ubuntu-latest\n" + env +
         "    steps:\n      - name: Say\n        run: echo \"" + text + "\"\n";
}

}  // namespace nimb::devserver::testing_support
