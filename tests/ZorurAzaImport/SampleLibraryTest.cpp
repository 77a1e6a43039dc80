// The sample library that scripts/run-helper offers (made by
// standins/osascript/make-sample-library) read by the real readers: the
// Apple Notes reader through the stand-in osascript, and the store reader for
// the stored data that carries the checklists' ticks.
#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/ZorurAzaImport/NotesFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using ZorurAzaImport::SourceFolder;
using ZorurAzaImport::SourceNote;

// One field of a protocol buffer message: its number and either its
// integer or its bytes.
struct Field {
    // The struct is filled by fieldsOf: after a varint `bytes` stays empty, and after a
    // length-delimited field `integer` stays 0.
    std::uint64_t number = 0;
    std::uint64_t integer = 0;
    // A view into the message it was read from, so the decompressed data must outlive the field
    // and whatever is parsed out of it.
    std::string_view bytes;
};

// Reads one base-128 number at `at` and leaves `at` just past it. Each byte gives seven bits,
// lowest group first, and a set top bit says that another byte follows: 0xAC 0x02 is 44 + (2 << 7)
// = 300.
std::uint64_t varint(std::string_view data, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < data.size() && shift < 64; shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    // Reached when the data ends, or when ten bytes have passed, with the top bit still set.
    throw std::runtime_error("a cut varint");
}

// The fields of a message made of varints and length-delimited fields only.
std::vector<Field> fieldsOf(std::string_view data) {
    std::vector<Field> fields;
    for (std::size_t at = 0; at < data.size();) {
        const auto key = varint(data, at);
        Field field;
        // The low three bits of the key are the wire type and the rest is the field number: 0x1A
        // is 26, so field 3 with type 2.
        field.number = key >> 3;
        if ((key & 7) == 0) {
            field.integer = varint(data, at);
        } else if ((key & 7) == 2) {
            const auto length = varint(data, at);
            // Compared with what is left rather than as `at + length`, which could wrap for a huge
            // length. Without this check substr would quietly return a shorter field.
            if (length > data.size() - at) throw std::runtime_error("a cut field");
            field.bytes = data.substr(at, length);
            at += length;
        } else {
            // The length of another wire type is not worked out here, so there is no telling where
            // the next field starts.
            throw std::runtime_error("an unexpected wire type");
        }
        fields.push_back(field);
    }
    return fields;
}

// Returns the earliest field with that number, or null if there is none. The pointer leads into
// `fields`, so the vector has to be kept in a variable for as long as the result is used.
const Field* first(const std::vector<Field>& fields, std::uint64_t number) {
    for (const auto& field : fields)
        if (field.number == number) return &field;
    return nullptr;
}

// Each checklist line of a note's stored data, with its tick: the data is
// gzip-compressed; the note (field 3) holds the text (2) and the paragraph
// runs (5), each with its length (1) and style (2), whose checklist (5)
// holds the tick (2).
std::map<std::string, bool> ticksOf(const Platform::Bytes& stored) {
    // Kept in a variable for the whole function, because every field below is a view into this
    // string.
    const std::string data = TestSupport::runToolOrThrow(
        {"gzip", "-dc"}, std::string_view(reinterpret_cast<const char*>(stored.data()), stored.size()));
    const auto document = fieldsOf(data);
    const Field* note = first(document, 3);
    if (!note) throw std::runtime_error("no note in the stored data");
    const auto noteFields = fieldsOf(note->bytes);
    const Field* text = first(noteFields, 2);
    if (!text) throw std::runtime_error("no text in the stored data");
    // Sorted by the line's text, not by its place in the note; of two lines with the same text the
    // later one's tick stays.
    std::map<std::string, bool> ticks;
    std::size_t offset = 0;
    // Runs carry no position of their own: each starts where the lengths before it end, so they
    // must be taken in stored order.
    for (const auto& run : noteFields) {
        if (run.number != 5) continue;
        const auto runFields = fieldsOf(run.bytes);
        // A run without a length counts as empty.
        const auto length = first(runFields, 1) ? first(runFields, 1)->integer : 0;
        // Takes a run to be one whole line: "Passport" and its newline have length 9, of which 8
        // bytes are kept. The guard keeps a zero length from wrapping round to a huge count.
        const std::string line(text->bytes.substr(offset, length > 0 ? length - 1 : 0));  // less its newline
        // Done before the `continue`s below, since a run that is no checklist line, such as the
        // title, still takes up text.
        offset += length;
        const Field* style = first(runFields, 2);
        if (!style) continue;
        const auto styleFields = fieldsOf(style->bytes);
        const Field* checklist = first(styleFields, 5);
        if (!checklist) continue;
        const auto checklistFields = fieldsOf(checklist->bytes);
        const Field* done = first(checklistFields, 2);
        // A missing tick field means not ticked, just as a value other than 1 does.
        ticks[line] = done && done->integer == 1;
    }
    return ticks;
}

class SampleLibraryTest : public ::testing::Test {
protected:
    SampleLibraryTest() {
        TestSupport::runToolOrThrow({"python3", TAVO_SOURCE_DIR "/standins/osascript/make-sample-library",
                                     libraryFolder.string(), database.string()});
        fs::create_directories(temporary);
        environment.set("TMPDIR", temporary.string());
        environment.set("TAVO_OSASCRIPT_LIBRARY", libraryFolder.string());
        environment.unset("TAVO_OSASCRIPT_CALLS");
        environment.unset("TAVO_OSASCRIPT_FAULT");
        environment.unset("TAVO_OSASCRIPT_FAULT_COMMAND");
        reader.osascript = TAVO_STANDIN_OSASCRIPT;
        reader.store = ZorurAzaImport::NoteStoreStyles{database};
    }

    // Finds a folder by its whole path, such as "Recipes/Weeknight", asking the reader afresh on
    // each call. Throwing names the missing folder, where an empty result would only make a later
    // check fail.
    SourceFolder folder(const std::string& path) const {
        for (auto& found : reader.folders())
            if (found.path == path) return found;
        throw std::runtime_error("no folder " + path);
    }

    SourceNote note(const std::string& folderPath, const std::string& name) const {
        for (auto& found : reader.notes(folder(folderPath)))
            if (found.name == name) return found;
        throw std::runtime_error("no note " + name);
    }

    // Declared first because the paths below are built from it and members are initialised in the
    // order of declaration.
    TestSupport::TemporaryFolder root{"sample library"};
    fs::path libraryFolder = root / "library";
    fs::path database = root / "Group Containers" / "group.com.apple.notes" / "NoteStore.sqlite";
    fs::path temporary = root / "tmp";
    TestSupport::ScopedEnvironment environment;
    ZorurAzaImport::AppleNotesLibrary reader;
};

// As run-helper asks beside a database copied from a Mac: the library is
// written afresh and nothing else is made or touched.
TEST_F(SampleLibraryTest, WithoutAStorePathOnlyTheLibraryIsWritten) {
    const auto fresh = root / "fresh library";
    const auto before = TestSupport::readFile(database);
    TestSupport::runToolOrThrow({"python3", TAVO_SOURCE_DIR "/standins/osascript/make-sample-library", fresh.string()});
    // The same bytes from a second run also show that the library does not depend on whether a
    // store path is given.
    EXPECT_EQ(TestSupport::readFile(fresh / "library.json"), TestSupport::readFile(libraryFolder / "library.json"));
    EXPECT_EQ(TestSupport::readFile(database), before);
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(root.path()))
        made.push_back(entry.path().filename().string());
    // A directory is listed in no set order. Sorting compares bytes, which puts the capital G
    // before the lower-case names.
    std::sort(made.begin(), made.end());
    EXPECT_THAT(made, ElementsAre("Group Containers", "fresh library", "library", "tmp"));
}

TEST_F(SampleLibraryTest, ListsItsFoldersWithTheTrashApartAndNotesAsTheDefault) {
    ASSERT_TRUE(reader.store->readable());
    std::vector<std::string> paths;
    for (const auto& found : reader.folders())
        paths.push_back(found.path);
    // The match is exact and in order, so a trash folder among the paths would fail it.
    EXPECT_THAT(paths, ElementsAre("Notes", "Recipes", "Recipes/Weeknight", "Private"));
    EXPECT_THAT(reader.unfiledPaths(reader.folders()), ElementsAre("Notes"));
    const auto trashed = reader.trashedNoteIDs();
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(trashed.front().ends_with("/ICNote/p106"));
}

TEST_F(SampleLibraryTest, HandsOverTheLockedNoteWithoutTextAndTheAttachmentAsSaved) {
    const auto locked = note("Private", "Bank details");
    EXPECT_TRUE(locked.locked);
    EXPECT_EQ(locked.plaintext, "");
    EXPECT_FALSE(reader.storedBody(locked)) << "a locked note has no readable stored data";

    const auto garden = note("Notes", "Garden plan");
    ASSERT_EQ(garden.attachments.size(), 1u);
    EXPECT_EQ(garden.attachments.front().name, "bed-layout.png");
    const auto saved = reader.saveAttachments(garden.id, temporary / "saved");
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved.front());
    const std::string picture = TestSupport::readFile(*saved.front());
    EXPECT_EQ(picture, TestSupport::readFile(libraryFolder / "files/bed-layout.png"));
    // Shows that the two equal files really hold a picture and are not, say, both empty.
    EXPECT_TRUE(picture.starts_with("\x89PNG"));
}

TEST_F(SampleLibraryTest, TheChecklistsStoredDataCarriesTheirTicks) {
    const auto packing = note("Notes", "Packing list");
    EXPECT_EQ(packing.plaintext, "Packing list\nPassport\nPhone charger\nSun cream\nWalking boots");
    auto stored = reader.storedBody(packing);
    ASSERT_TRUE(stored);
    // The title is missing here because its run has no checklist style; the pairs come in the
    // map's alphabetical order.
    EXPECT_THAT(ticksOf(*stored), ElementsAre(Pair("Passport", true), Pair("Phone charger", true),
                                              Pair("Sun cream", false), Pair("Walking boots", false)));

    auto pasta = reader.storedBody(note("Recipes/Weeknight", "Quick pasta"));
    ASSERT_TRUE(pasta);
    EXPECT_THAT(ticksOf(*pasta), ElementsAre(Pair("Boil the water", true), Pair("Fry the garlic", false),
                                             Pair("Grate the cheese", false)));

    auto soup = reader.storedBody(note("Recipes", "Lentil soup"));
    ASSERT_TRUE(soup);
    // ticksOf throws when it finds no note or no text, so an empty map means that the text was
    // found and had no checklist lines.
    EXPECT_TRUE(ticksOf(*soup).empty()) << "a note without a checklist has no ticks";
}

}  // namespace
