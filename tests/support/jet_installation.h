#pragma once
// A sample installation whose three working databases are Jet files, as the receipt
// system keeps them; the SQLite files they were made from are kept aside, to say what the
// Jet files hold.

#include "jet_writer.h"
#include "sample_installation.h"

#include <filesystem>

#include "tables/schema.h"

namespace testing_support {

class JetInstallation : public SampleInstallation {
  public:
    JetInstallation() = default;

    // Builds the sample installation and rewrites its working databases as Jet files of
    // `version`.
    [[nodiscard]] ::testing::AssertionResult build(const Options& options, jet::Version version);

    // The SQLite file the Jet file of `database` was made from.
    std::filesystem::path plain(schema::Database database) const;

  private:
    TempDir plain_;
};

}  // namespace testing_support
