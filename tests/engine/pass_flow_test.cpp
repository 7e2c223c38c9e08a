// Who the run flow hands over to.
#include "engine/pass_flow.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

// The second stage is started by absolute path: from AppPath, else from beside Tarnwick.
TEST(HandOff, TheSecondStageIsAlwaysNamedByAbsolutePath) {
    testing_support::TempDir dir;
    const QString app = QString::fromStdString((dir / "app").string());
    const QString prog = QString::fromStdString((dir / "prog").string());
    testing_support::writeFile(dir / "prog" / "Tarnwick2", "#!/bin/sh\n");
    const engine::Pass pass{engine::Period::wholeYear(2024), 2024};
    struct Case {
        QString appPath;
        QString program;
    } cases[] = {
        {app + "/", prog + "/Tarnwick2"},  // none in AppPath: the one beside this program
        {"\\", prog + "/Tarnwick2"},
        {"/", prog + "/Tarnwick2"},
    };
    for (const auto& c : cases) {
        const engine::HandOff h = engine::handOffFor(c.appPath, prog, pass);
        EXPECT_EQ(h.program, c.program) << c.appPath.toStdString();
        EXPECT_EQ(h.arguments, QStringList{"2024"});
    }
    testing_support::writeFile(dir / "app" / "Tarnwick2", "#!/bin/sh\n");
    EXPECT_EQ(engine::handOffFor(app + "/", prog, pass).program, app + "/Tarnwick2");
}

}  // namespace
