#include "ServiceFixture.h"

#include "ZorurAza/BackgroundUploads/HandoffTransport.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include <regex>

namespace {

using TestSupport::QuietSource;

// The notes share one key id and the same key bytes, so only the note name tells two keys apart.
ZorurAza::TransitKey transitKey(const std::string& note) {
    return {note, "0F5E8C3A-1B2C-4D5E-8F90-A1B2C3D4E5F6", Platform::Bytes(32, 7)};
}

class Recording : public TestSupport::ServiceFixture {};

TEST_F(Recording, WithoutAnIssuedKeyTheCaptureGetsALowerCaseUuid) {
    auto& service = make();
    const auto id = service.start(std::make_shared<QuietSource>());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))) << id;
    EXPECT_TRUE(service.isRecording());
    EXPECT_EQ(capture(id).state, ZorurAza::CaptureState::recording);
}

// Two open keys go in and either may be picked, so the test accepts both ids. The count falls from
// 2 to 1 on the first start and must stay at 1 on the second, or a repeated start would use up a
// key for nothing.
TEST_F(Recording, AnIssuedNoteBecomesTheCaptureOnceAndARunningRecordingTakesNoOther) {
    store->addTransitKeys({transitKey("note-a"), transitKey("note-b")}, ZorurAza::CaptureStore::Taken::no);
    auto& service = make();
    const auto id = service.start(std::make_shared<QuietSource>());
    EXPECT_TRUE(id == "note-a" || id == "note-b") << id;
    EXPECT_EQ(store->openTransitKeyCount(), 1);

    // Already recording: the running capture's id, nothing started or taken.
    EXPECT_EQ(service.start(std::make_shared<QuietSource>()), id);
    EXPECT_EQ(store->openTransitKeyCount(), 1);
    EXPECT_EQ(store->all().size(), 1u);
}

// Joined to the audio folder, "../x" would put the recording at x.wav one level above it. The
// start must throw before it stores a capture or creates a file, hence the checks on the store and
// on both folders.
TEST_F(Recording, APlantedNoteIdThatIsNoPlainNameStartsNothing) {
    store->addTransitKeys({transitKey("../x")}, ZorurAza::CaptureStore::Taken::no);
    auto& service = make();
    EXPECT_THROW(service.start(std::make_shared<QuietSource>()), ZorurAza::CaptureFileNameError);
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(store->all().empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "x.wav"));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "audio"));
}

// The note takes the capture's own id, and the organisation comes from the stored "org" value,
// which is also what the notes are asked to materialise.
TEST_F(Recording, StoppingGivesTheCaptureItsOwnNote) {
    auto& service = make();
    // Nothing records: no organisation is read.
    EXPECT_EQ(service.stop(), std::nullopt);
    EXPECT_TRUE(notes->metaReads.empty());

    store->setMeta("org", "org-1");
    auto source = std::make_shared<QuietSource>();
    const auto id = service.start(source);
    // The samples arrive by calling the sink directly, so there is audio in the recording before
    // it stops.
    source->sink(std::vector<std::int16_t>(1600, 300));
    const auto stopped = service.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->state, ZorurAza::CaptureState::recorded);
    EXPECT_EQ(stopped->noteID, id);
    EXPECT_EQ(stopped->orgID, "org-1");
    EXPECT_EQ(notes->materialized, std::vector<std::string>{"org-1"});
    EXPECT_FALSE(service.isRecording());
}

// A stored empty value counts as read but names no language, so the device's still applies:
// "fr_CA.UTF-8" gives fr. A stored "nb-NO" wins over the device and maps to no.
TEST_F(Recording, TheLanguageIsTheStoredOneElseTheDevices) {
    auto& service = make();
    service.setLocale({"fr_CA.UTF-8"});
    EXPECT_EQ(service.language(), ZorurAza::CaptureLanguage::fromCode("fr"));
    EXPECT_FALSE(service.languageRead());
    store->setMeta("capture_language", "");
    EXPECT_TRUE(service.languageRead());
    EXPECT_EQ(service.language(), ZorurAza::CaptureLanguage::fromCode("fr"));
    store->setMeta("capture_language", "nb-NO");
    EXPECT_EQ(service.language(), ZorurAza::CaptureLanguage::fromCode("no"));
}

TEST_F(Recording, ItemsLeaveOutOnlyWhatTheServerSetAside) {
    for (const char* id : {"kept", "aside", "unheard"}) {
        recorded(id, 4000);
        store->attachNote(id, id, "org-1");
    }
    // The key is "aside:" plus the capture id, and the value decides: "set_aside" hides the item,
    // while "note_unheard" leaves it in the list.
    store->setMeta("aside:aside", "set_aside");
    store->setMeta("aside:unheard", "note_unheard");

    auto ids = [](const std::vector<ZorurAza::CaptureItem>& items) {
        std::set<std::string> found;
        for (const auto& item : items)
            found.insert(item.id());
        return found;
    };
    // Another server side: nothing is left out.
    EXPECT_EQ(ids(make().items()), (std::set<std::string>{"kept", "aside", "unheard"}));

    // Built without an address, client or session, which shows that listing items needs only the
    // store.
    ZorurAza::CaptureService server(std::make_unique<ZorurAza::ServerNotes>(*store, std::nullopt), store,
                                    ZorurAza::TranscriptionChain({}), nullptr, nullptr);
    const auto items = server.items();
    EXPECT_EQ(ids(items), (std::set<std::string>{"kept", "unheard"}));
    // Each item must be joined to its own note; the ids match because every capture was attached
    // to a note of the same id.
    for (const auto& item : items) {
        ASSERT_TRUE(item.note);
        EXPECT_EQ(item.note->id, item.id());
    }
}

// Handed to both services below, so a missing hand-off in the first can only come from the missing
// endpoint and not from a missing transport.
class NoTransport : public ZorurAza::HandoffTransport {
public:
    std::set<std::string> inFlight() override { return {}; }
    void upload(const Platform::HttpRequest&, const std::filesystem::path&, const std::string&) override {}
    void cancel(const std::string&) override {}
};

TEST_F(Recording, OpeningWithoutAnEndpointMakesNoClientSessionOrHandOff) {
    ZorurAza::CaptureService::Host host;
    host.keychain = keychain;
    const auto opened =
        ZorurAza::CaptureService::open(folder / "service", ZorurAza::TranscriptionChain({}), std::nullopt, vault,
                                       "http://web.invalid", std::make_shared<NoTransport>(), host);
    EXPECT_EQ(opened->http(), nullptr);
    EXPECT_EQ(opened->session(), nullptr);
    EXPECT_EQ(opened->handoff(), nullptr);
    // The database and the audio folder are created even without an endpoint, so captures have a
    // place to go on a device that has no server set.
    EXPECT_TRUE(std::filesystem::exists(folder / "service" / "notes.sqlite"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "service" / "audio"));
    EXPECT_EQ(opened->handOff(), std::nullopt);

    const auto withEndpoint = ZorurAza::CaptureService::open(
        folder / "other", ZorurAza::TranscriptionChain({}), ZorurAza::Endpoint{"http://server.invalid/", "anon"}, vault,
        "http://web.invalid", std::make_shared<NoTransport>(), host);
    ASSERT_NE(withEndpoint->http(), nullptr);
    // The service's own client gives up on a stalled request after 30 s.
    EXPECT_EQ(withEndpoint->http()->request("GET", "rest/v1/note", std::nullopt).timeout, std::chrono::seconds(30));
    EXPECT_NE(withEndpoint->session(), nullptr);
    ASSERT_NE(withEndpoint->handoff(), nullptr);
    // Staging lies inside the folder the service was opened with, so two services in different
    // folders do not share staged files.
    EXPECT_EQ(withEndpoint->handoff()->staging(), folder / "other" / "Handoff");
}

}  // namespace
