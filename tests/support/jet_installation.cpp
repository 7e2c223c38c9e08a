/*
 * Builds the SQLite sample installation and keeps a copy of each of its three working databases in
 * plain_. It then converts the installation to Jet files of the requested version. A
 * std::exception from copying or converting becomes an assertion failure.
 */
#include "jet_installation.h"

#include "jet_product.h"

#include <exception>

namespace testing_support {

namespace fs = std::filesystem;

::testing::AssertionResult JetInstallation::build(const Options& options, jet::Version version) {
    if (auto made = SampleInstallation::build(options); !made) return made;
    // The copies are taken before conversion, so they hold the SQLite files.
    try {
        for (auto d :
             {schema::Database::Main, schema::Database::Log, schema::Database::Classification})
            fs::copy_file(data() / schema::defaultFileName(d), plain(d),
                          fs::copy_options::overwrite_existing);
        jet::convertInstallation(path(), version);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "Jet installation: " << e.what();
    }
    return ::testing::AssertionSuccess();
}

fs::path JetInstallation::plain(schema::Database database) const {
    return plain_ / schema::defaultFileName(database);
}

}  // namespace testing_support
