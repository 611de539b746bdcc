/*
 * Makes a folder under the system's temporary directory, its XXXXXX replaced in place by mkdtemp,
 * and deletes the tree on destruction, ignoring errors.
 */
#include "support/harness.h"

#include <stdlib.h>

#include <system_error>

namespace quarn::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-test.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace quarn::test
