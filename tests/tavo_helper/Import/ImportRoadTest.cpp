// The import window's model on the real central model, against the stand-in
// core and the stand-in osascript.
#include "tavo_helper/Import/HelperImportCentral.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tests/tavo_helper/ImportBridge/Road/ImportRoad.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavo_helper {
namespace {

using Stage = ImportModel::Stage;
using TestSupport::ImportRoad;

TEST(ImportRoadTest, ChoosesSurveysRunsAndReports) {
    ImportRoad road;
    road.makeModel({}, road.osascriptEnvironment());
    road.signIn();
    HelperImportCentral central(road.model);
    ImportModel model(road.executor, central, *road.defaults);

    // No Apple Notes database in this home folder: its card first.
    model.start();
    road.executor.runReady();
    EXPECT_EQ(model.stage.get(),
              Stage::permissionFor(ImportModel::Permission::fullDiskAccess, ImportModel::PermissionState::notAsked));

    road.defaults->set(ImportModel::withoutAccessKey, true);
    model.start();
    ASSERT_TRUE(road.runUntil([&] { return model.stage.get() == Stage::choosing(); }));
    EXPECT_TRUE(model.withoutAccess.get());
    ASSERT_EQ(model.folders.get().size(), 3u);
    ASSERT_TRUE(road.runUntil([&] { return model.survey.get().has_value(); }));
    EXPECT_EQ(model.survey.get()->notes, 4);
    EXPECT_FALSE(model.importedBefore.get());

    // Leave the empty folder out and import the rest.
    model.toggleFolder(model.folders.get()[2]);
    ASSERT_TRUE(road.runUntil([&] { return model.survey.get().has_value(); }));
    std::vector<std::string> lines;
    auto watching = model.stage.subscribe([&](const Stage& stage) {
        if (stage.is == Stage::Case::importing) lines.push_back(stage.text);
    });
    model.runImport();
    ASSERT_TRUE(road.runUntil([&] { return model.stage.get().is == Stage::Case::done; }));
    EXPECT_EQ(road.model->importsRunning, 0);
    EXPECT_EQ(lines.front(), "reading notes");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "reading notes 1 of 4"), lines.end());
    EXPECT_EQ(lines.back(), "writing notes");

    const auto& report = *model.stage.get().report;
    EXPECT_EQ(report.sourceNotes, 4);
    EXPECT_EQ(report.importedNotes, 2);
    EXPECT_EQ(report.attachments, 1);
    ASSERT_EQ(report.unkept.size(), 1u);
    EXPECT_EQ(report.unkept[0].note, "groceries");
    EXPECT_EQ(report.waiting.size(), 2u);
    ASSERT_EQ(report.differences.size(), 1u);
    EXPECT_EQ(report.differences[0].delta, -3);
    EXPECT_TRUE(road.importLeftovers().empty()) << "the attachments' working folder is gone";
    EXPECT_FALSE(road.model->core->saveAttachments);

    // Five seconds on, the watch finds the locked note that is open in Apple Notes.
    EXPECT_EQ(model.nowOpen.get(), 0);
    road.executor.advance(std::chrono::seconds(5));
    ASSERT_TRUE(road.runUntil([&] { return model.nowOpen.get() == 1; }));

    // Surveyed again, the same folders read as imported before, and nothing
    // unchanged since is offered again: no "update 2 notes" for the notes
    // just imported. Only with private notes open would the locked note
    // that is open in Apple Notes come in.
    model.surveyChosen();
    ASSERT_TRUE(road.runUntil([&] { return model.survey.get().has_value(); }));
    EXPECT_TRUE(model.importedBefore.get());
    const auto& closed = model.survey.get()->now.at("closed");
    EXPECT_EQ(closed.readNow, 0);
    EXPECT_EQ(closed.newNow, 0);
    EXPECT_EQ(closed.waiting, 2);
    const auto& open = model.survey.get()->now.at("open");
    EXPECT_EQ(open.readNow, 1);
    EXPECT_EQ(open.newNow, 1);
    EXPECT_EQ(open.waiting, 1);

    // Imported again, they count as already there, not as new or updated.
    model.runImport();
    ASSERT_TRUE(road.runUntil([&] { return model.stage.get().is == Stage::Case::done; }));
    const auto& again = *model.stage.get().report;
    EXPECT_EQ(again.newlyImported, 0);
    EXPECT_EQ(again.updated, 0);
    EXPECT_EQ(again.alreadyImported, 2);
}

TEST(ImportRoadTest, NoAppleNotesHereIsSaidOnce) {
    ImportRoad road;
    road.makeModel({}, {{"TAVO_OSASCRIPT", (road.root / "no-osascript").string()}});
    HelperImportCentral central(road.model);
    ImportModel model(road.executor, central, *road.defaults);
    model.start();
    road.executor.runReady();
    EXPECT_EQ(model.stage.get(), Stage::noAppleNotes());
}

}  // namespace
}  // namespace tavo_helper
