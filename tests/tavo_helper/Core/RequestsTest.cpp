#include "CoreFixture.h"

#include "tavo_helper/Core/ImportDecodingError.h"
#include "tests/Support/LogCapture.h"

using namespace tavo_helper;
using namespace TestSupport;
using Platform::spawn;

namespace {
// Compares which members were sent without their values, so a member that should have been left
// out is noticed.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}
}  // namespace

class RequestsTest : public CoreFixture {
protected:
    // Runs a request whose op the stand-in leaves hanging and answers it
    // with `result` as if the core had.
    template <class T>
    Platform::JoinHandle<T> answered(Platform::Task<T> task, const Json& result) {
        auto handle = spawn(executor, std::move(task));
        executor.runReady();
        waitForLogged(core->lastRequestID());
        answer(Json{{"id", core->lastRequestID()}, {"ok", true}, {"result", result}});
        // EXPECT and not ASSERT, as ASSERT can only be used in functions that return nothing.
        EXPECT_TRUE(executor.runUntil([&] { return handle.isDone(); }));
        // The handle and not its result, because some callers expect result() to throw.
        return handle;
    }
    Json lastRequest() const { return log().back().message; }
    // Needs makeCore() before it. The session is the last thing sent, so lastRequest() shows it
    // afterwards.
    void signIn() {
        run(core->start(folder, "mac-1-core"));
        run(core->session("person-1", "https://notes.example/", "anon", "token", "tavo://"));
    }
};

TEST_F(RequestsTest, CaptureSendsOnlyWhatTheRecordHas) {
    makeCore();
    signIn();
    EXPECT_EQ(lastRequest()["app"], "tavo:");
    ZorurAza::CaptureRecord record;
    record.id = "c1";
    record.noteID = "c1";
    record.startedAt = ZorurAza::CaptureTime(std::chrono::milliseconds(1700000000123));
    record.attempts = 2;
    auto plain = run(core->capture(record, "org-1", "/audio/c1.wav"));
    auto sent = lastRequest();
    // The note's id equals the capture's here, so "note" is left out, as are the duration, the
    // language and the transcript, which the record does not have.
    EXPECT_EQ(keysOf(sent), (std::set<std::string>{"op", "id", "capture", "org", "audio", "startedAt", "attempts"}));
    // Sent as a number of milliseconds. The value is far below 2^53, so a double holds it exactly.
    EXPECT_DOUBLE_EQ(sent["startedAt"].get<double>(), 1700000000123.0);
    EXPECT_EQ(sent["attempts"], 2);
    EXPECT_EQ(plain.note, "c1");
    EXPECT_FALSE(plain.filled);
    EXPECT_EQ(plain.transcript, std::nullopt);

    record.durationMs = 4200;
    record.language = ZorurAza::CaptureLanguage::automatic();
    record.rawTranscript = "buy milk";
    // Now different from the capture's id, which is what makes "note" appear in the request.
    record.noteID = "n9";
    auto full = run(core->capture(record, "org-1", "/audio/c1.wav"));
    sent = lastRequest();
    EXPECT_EQ(sent["durationMs"], 4200);
    EXPECT_EQ(sent["language"], "auto");
    EXPECT_EQ(sent["by"], "speech");
    EXPECT_EQ(sent["note"], "n9");
    // The values are the note, its transcript and "speech", followed by three flags; the plain
    // capture above had no transcript and was not filled.
    EXPECT_EQ(full, (HelperCore::Handed{"n9", "buy milk", "speech", true, false, true}));
}

TEST_F(RequestsTest, HeldJobsAndHoldRequests) {
    makeCore();
    run(core->setJobs(HelperCore::Jobs::on, std::nullopt));
    // No organisation is sent as an empty text, not left out.
    EXPECT_EQ(lastRequest()["org"], "");
    // What is held is the request without its id.
    EXPECT_EQ(*core->heldJobs(), (Json{{"op", "jobs"}, {"on", true}, {"org", ""}}));
    run(core->setJobs(HelperCore::Jobs::off, "org-1"));
    // Turning the jobs off sends no organisation, even though one was given, and drops the held
    // request.
    EXPECT_EQ(keysOf(lastRequest()), (std::set<std::string>{"op", "id", "on"}));
    EXPECT_FALSE(core->heldJobs());
    run(core->jobsHold(std::nullopt));
    EXPECT_TRUE(lastRequest()["reason"].is_null());
    // A hold without a reason is still held: the request is kept with a null in it, which is
    // different from holding nothing.
    EXPECT_EQ(*core->heldHold(), (Json{{"op", "jobsHold"}, {"reason", nullptr}}));
    run(core->key("kid", Platform::Bytes{0xff, 0x00}));
    // The two bytes ff 00 in base64: their 16 bits split into 63, 48 and 0, which are "/", "w" and
    // "A", and one "=" fills the group of four.
    EXPECT_EQ(lastRequest()["raw"], "/wA=");
}

TEST_F(RequestsTest, AnswersAreReadLeniently) {
    makeCore({{"TAVO_CORE_HANG", "sync,status,jobsPass,jobsReport,mail.scan,mail.found,agents.list"}});
    using Sync = HelperCore::SyncCounts;
    // Counts the answer does not mention are 0.
    EXPECT_EQ(answered(core->sync(), {{"pulled", 2}}).result(), (Sync{2, 0, 0, std::nullopt}));
    EXPECT_EQ(answered(core->sync(), {{"permission", "author"}, {"captures", {{"awaitingPermission", 3}}}}).result(),
              (Sync{0, 0, 3, HelperCore::AiWait::author}));
    // An unknown permission counts as none, and a count given as text as 0; neither fails the
    // sync.
    EXPECT_EQ(answered(core->sync(), {{"permission", "later"}, {"pushed", "4"}}).result(), Sync{});
    EXPECT_EQ(answered(core->sync(), Json::array()).result(), Sync{});
    EXPECT_EQ(answered(core->status(), "busy").result(), HelperCore::StatusCounts{});
    // "failed" arrives as a list and is counted: two entries give 2.
    EXPECT_EQ(answered(core->jobsPass(), {{"cleaned", 1}, {"failed", {"a", "b"}}, {"held", "heat"}}).result(),
              (JobsReport{1, 0, 2, "heat"}));
    EXPECT_EQ(answered(core->jobsPass(), 7).result(), JobsReport{});
    // A null report means there is none, whereas the pass above turns an unusable answer into an
    // empty report.
    EXPECT_EQ(answered(core->jobsReport(), nullptr).result(), std::nullopt);
    EXPECT_EQ(
        answered(core->mailScan({Json{{"text", "x"}}}, "Europe/Berlin"), {{"summary", {{"found", 2}, {"dates", "1"}}}})
            .result(),
        (HelperCore::MailCounts{0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(log().back().message["timeZone"], "Europe/Berlin");

    // Each row is read by itself and gets its position as its id. Members that are missing or
    // mistyped become empty texts or false, so the second row survives with nothing but its
    // number, and "yes" does not count as true.
    auto found = answered(core->mailFound(), {{"rows",
                                               {{{"source", "mail"}, {"starts_at", "2026-01-02"}, {"all_day", true}},
                                                {{"text", 5}},
                                                {{"kind", "deadline"}, {"all_day", "yes"}}}}})
                     .result();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (HelperCore::MailFound{0, "mail", "", "", "2026-01-02", true}));
    EXPECT_EQ(found[1], (HelperCore::MailFound{1, "", "", "", "", false}));
    EXPECT_EQ(found[2].id, 2);
    EXPECT_EQ(found[2].kind, "deadline");
    EXPECT_FALSE(found[2].allDay);
    // A row that is no object is another matter: it empties the whole list, including the good row
    // before it.
    EXPECT_TRUE(answered(core->mailFound(), {{"rows", {{{"kind", "x"}}, 1}}}).result().empty());

    // Grants are stricter than mail rows: one entry that is no object, or one with only an id,
    // empties the list. An unknown scope such as "fly" is merely left out of its grant.
    const Json good = {{"id", "g1"}, {"name", "Claude Code"}, {"scopes", {"read", "fly"}}};
    EXPECT_TRUE(answered(core->agentsList(), {{"agents", {good, 4}}}).result().empty());
    EXPECT_TRUE(answered(core->agentsList(), {{"agents", {{{"id", "g2"}}}}}).result().empty());
    auto grants = answered(core->agentsList(), {{"agents", {good}}}).result();
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].scopes, std::vector<AgentScope>{AgentScope::read});
}

TEST_F(RequestsTest, RequiredAnswerFieldsFailTheirOps) {
    makeCore({{"TAVO_CORE_HANG", "capture,create,agents.connect,import.which,import.survey"}});
    // Takes any kind of handle, since the operations give different types, and turns a failure
    // into its text. The last line makes a missing failure show up as a mismatch.
    auto failureText = [&](auto handle) {
        try {
            handle.result();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    ZorurAza::CaptureRecord record;
    record.id = "c1";
    EXPECT_EQ(failureText(answered(core->capture(record, "o", "/a"), {{"transcript", "x"}})),
              "the store kept no voice note");
    // The id is there but is a number, which does not count as an id.
    EXPECT_EQ(failureText(answered(core->create("o", "body", "n1"), {{"id", 1}})), "the store kept no note");
    EXPECT_EQ(
        failureText(answered(core->agentsConnect("a", {AgentScope::write, AgentScope::read}, PrivateNotes::excluded),
                             {{"grant", {{"id", "g"}, {"name", "a"}}}})),
        "the assistant was not kept");
    // The scopes are sent in the order in which they were given.
    EXPECT_EQ(log().back().message["scopes"], (Json{"write", "read"}));
    // One id that is not a text fails the whole answer; reading on with the rest would leave out a
    // note unnoticed.
    EXPECT_EQ(failureText(answered(core->importWhich("o", {}, {}, "survey"), {{"ids", {"a", 2}}})),
              "the read was not told which notes to open");
    // The payload brings its own "op" and "org". The operation's values must win, as the request
    // checked below shows.
    auto survey =
        answered(core->importSurvey("org-1", {{"op", "mine"}, {"org", "theirs"}, {"notes", Json::array()}}, 120),
                 {{"folders", 1}});
    EXPECT_THROW(survey.result(), ImportDecodingError);
    EXPECT_EQ(log().back().message["op"], "import.survey");
    EXPECT_EQ(log().back().message["org"], "org-1");

    SourceFolder folder{"f1", "Notes", "Notes", 2, std::nullopt};
    SourceNote head;
    head.id = "n1";
    // This many milliseconds after the start of 1970 is 2023-11-14 22:13:20.123 UTC, so the text
    // in the request must keep the milliseconds.
    head.modified = Platform::SystemTime(std::chrono::milliseconds(1700000000123));
    head.locked = true;
    // The second note is left at its defaults and has no modification time, which is sent as null.
    auto ids = answered(core->importWhich("org-1", {folder}, {head, SourceNote{}}, "run"), {{"ids", {"n1"}}});
    EXPECT_EQ(ids.result(), std::vector<std::string>{"n1"});
    const auto sent = log().back().message;
    EXPECT_EQ(sent["folders"][0],
              (Json{{"id", "f1"}, {"name", "Notes"}, {"path", "Notes"}, {"count", 2}, {"account", nullptr}}));
    // Of the note's fields only these three are sent, so a head stays small and carries no text.
    EXPECT_EQ(sent["heads"][0], (Json{{"id", "n1"}, {"modified", "2023-11-14T22:13:20.123Z"}, {"locked", true}}));
    EXPECT_TRUE(sent["heads"][1]["modified"].is_null());
    EXPECT_EQ(sent["notes"], Json::array());
    EXPECT_EQ(sent["purpose"], "run");
}

TEST_F(RequestsTest, ImportRunShowsPhasesAndAnswersAttachmentCalls) {
    makeCore();
    signIn();
    std::vector<std::string> asked;
    // Gives one entry for each attachment, in the note's order: the path of the saved file, or
    // nothing if it could not be saved. Here the first of two succeeds.
    core->saveAttachments = [&](std::string note) -> Platform::Task<std::vector<std::optional<std::string>>> {
        asked.push_back(note);
        co_return std::vector<std::optional<std::string>>{"/import/" + note + "/0", std::nullopt};
    };
    // One open note with two attachments and one locked note, so a single run covers a file kept,
    // a file not kept and a note that has to wait.
    const Json payload = {{"folders", {{{"id", "f"}, {"name", "Notes"}, {"path", "Notes"}, {"count", 2}}}},
                          {"notes",
                           {{{"id", "n1"},
                             {"name", "one"},
                             {"folder", "Notes"},
                             {"plaintext", "hello"},
                             {"attachments", {{{"id", "a"}, {"name", "a.png"}}, {{"id", "b"}, {"name", "b.pdf"}}}}},
                            {{"id", "n2"}, {"name", "two"}, {"folder", "Notes"}, {"locked", true}}}}};
    std::vector<ImportPhase> phases;
    // Hides the fixture's log() for the rest of the test, and has to exist before the run so that
    // it catches the line about the dropped phase.
    TestSupport::LogCapture log;
    auto report = run(core->importRun("org-1", payload, [&](ImportPhase phase) { phases.push_back(phase); }));
    // The locked note has no attachments and is not asked about.
    EXPECT_EQ(asked, std::vector<std::string>{"n1"});
    ASSERT_EQ(phases.size(), 3u);  // the phase whose step is a number was dropped, with a line
    EXPECT_TRUE(log.contains("import phase: "));
    EXPECT_EQ(phases[0], (ImportPhase{"reading", 1, 2}));
    EXPECT_EQ(phases[2], (ImportPhase{"writing", std::nullopt, std::nullopt}));
    EXPECT_EQ(report.sourceNotes, 2);
    EXPECT_EQ(report.attachments, 1);
    ASSERT_EQ(report.unkept.size(), 1u);
    // The second attachment, for which the callback gave no path.
    EXPECT_EQ(report.unkept[0].id(), "n1/b.pdf");
    ASSERT_EQ(report.waiting.size(), 1u);
    EXPECT_EQ(report.waiting[0].noteID, "n2");
    EXPECT_FALSE(report.success);
    // Outside the run, the core's attachment call is refused.
    core->saveAttachments = nullptr;
    // Runs without a callback for phases too, which must not disturb the import.
    auto again = run(core->importRun("org-1", payload, nullptr));
    // The refusal becomes a notice about the note as a whole, not an entry for each file.
    EXPECT_EQ(again.unkept.size(), 0u);
    ASSERT_EQ(again.notices.size(), 1u);
    // The core names a note by its title.
    EXPECT_EQ(again.notices[0], "attachments of \u201cone\u201d stayed behind: no import is running");
}

TEST_F(RequestsTest, WhatEachOperationSendsAndWhatItGives) {
    // The stand-in refuses the two whose failures are swallowed.
    makeCore({{"TAVO_CORE_FAIL", "mail.clear:busy,agents.stop:busy"}});
    signIn();
    // Taken from a real connect, because the cases below name this grant in calls and in the
    // requests they expect.
    const auto grant = run(core->agentsConnect("helper", {AgentScope::read}, PrivateNotes::excluded)).first.id;
    const std::filesystem::path store = folder / "store.sqlite";
    struct Case {
        std::string name;
        // Called only when the loop reaches the case, so the requests go out one at a time and the
        // newest log entry belongs to the case at hand.
        std::function<Platform::Task<std::string>()> operation;  // what the operation gave, as text
        Json sent;                                               // the request, without its id
    };
    // Gives operations without a result a text to compare. The task is a parameter taken by value,
    // so it lives as long as the coroutine that awaits it.
    auto done = [](Platform::Task<void> task) -> Platform::Task<std::string> {
        co_await std::move(task);
        co_return "done";
    };
    const std::vector<Case> cases = {
        {"legacy.carry",
         [&] { return done(core->legacyCarry(store)); },
         {{"op", "legacy.carry"}, {"path", store.string()}}},
        {"agents.serve",
         [&] { return done(core->agentsServe("org-1", store)); },
         {{"op", "agents.serve"}, {"org", "org-1"}, {"legacyStore", store.string()}}},
        {"agents.private",
         [&] { return done(core->agentsPrivate(grant, PrivateNotes::included)); },
         {{"op", "agents.private"}, {"agent", grant}, {"include", true}}},
        {"agents.revoke", [&] { return done(core->agentsRevoke(grant)); }, {{"op", "agents.revoke"}, {"agent", grant}}},
        {"agents.revoke of no grant",
         [&] { return done(core->agentsRevoke("nobody")); },
         {{"op", "agents.revoke"}, {"agent", "nobody"}}},
        {"mail.clear refused", [&] { return done(core->mailClear()); }, {{"op", "mail.clear"}}},
        {"agents.stop refused", [&] { return done(core->agentsStop()); }, {{"op", "agents.stop"}}},
        {"create",
         [&]() -> Platform::Task<std::string> { co_return "id " + co_await core->create("org-1", "milk", "n1"); },
         {{"op", "create"}, {"org", "org-1"}, {"body", "milk"}, {"note", "n1"}}},
        {"status",
         [&]() -> Platform::Task<std::string> {
             auto counts = co_await core->status();
             co_return std::to_string(counts.notes) + " notes, " + std::to_string(counts.pending) + " pending";
         },
         {{"op", "status"}}},
    };
    // Matched to the cases by index, so both lists have to change together. Revoking an unknown
    // grant passes its failure on, while the refused mail.clear and agents.stop still give "done".
    const std::vector<std::string> gave = {
        "done", "done", "done", "done", "no such assistant", "done", "done", "id n1", "1 notes, 1 pending"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A reference into `cases`, which also keeps each lambda alive while the coroutine it
        // started uses its captures.
        const auto& c = cases[i];
        auto handle = spawn(executor, c.operation());
        ASSERT_TRUE(executor.runUntil([&] { return handle.isDone(); })) << c.name;
        std::string result;
        try {
            result = handle.result();
        } catch (const HelperCore::Failure& failure) {
            // A failure's description takes the place of a result, so both are compared in the
            // same way.
            result = failure.description();
        }
        EXPECT_EQ(result, gave[i]) << c.name;
        auto sent = lastRequest();
        // The id depends on how many requests went before, so it is removed before the comparison.
        sent.erase("id");
        EXPECT_EQ(sent, c.sent) << c.name;
    }
    EXPECT_EQ(core->heldAgents(), std::nullopt);  // agents.stop forgot it, refused or not
}
