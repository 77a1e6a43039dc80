/*
 * Checks what a capture item, a capture joined to an optional note, shows to the user and what it
 * says it is waiting for. The helpers build notes and items in memory, so a table can pair a
 * capture state with a note directly, without a store or a server. The tables for the shown text
 * and for its heard flag run each case twice, through the static function on note and transcript
 * and through the method of a built item, and both must agree. The other tests ask a built item
 * for its list line, its lock, its failed transcription and its holding reason.
 */
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ZorurAza;

namespace {

using Text = std::optional<std::string>;

// An absent text and an empty one are different inputs here: std::nullopt lets the next source be
// used, while "" counts as a text that is present. Privacy keeps its default, which the lock test
// expects to be unlocked.
CaptureNote standard(Text text, Text body = std::nullopt, Text line = std::nullopt) {
    CaptureNote note;
    note.id = "n1";
    note.text = std::move(text);
    note.body = std::move(body);
    note.line = std::move(line);
    return note;
}

// As the server notes build it: no texts for a private note.
CaptureNote privateNote() {
    CaptureNote note;
    note.id = "n1";
    note.privacy = Privacy::private_;
    return note;
}

CaptureItem item(CaptureState state, Text transcript, std::optional<CaptureNote> note = std::nullopt) {
    CaptureItem made;
    made.capture.id = "c1";
    made.capture.state = state;
    made.capture.rawTranscript = std::move(transcript);
    made.note = std::move(note);
    return made;
}

// In the tables this converts to whichever optional the column holds, so it means no note in one
// column and no text in another.
constexpr auto none = std::nullopt;

}  // namespace

// The first source that is present decides, even if nothing is left of it after stripping. With
// text "", body "body" and transcript "heard" the result is none, not "body".
TEST(CaptureItemTest, ShownTextPrefersTheNotesTextThenItsBodyThenTheTranscript) {
    struct Case {
        const char* what;
        std::optional<CaptureNote> note;
        Text transcript;
        Text expected;
    };
    // In the case of marks only, each mark gives way to its content, which leaves spaces, a
    // no-break space and a newline; trimming takes them all, so an emptied text becomes none and
    // not "".
    const std::vector<Case> cases{
        {"text without marks, trimmed", standard(" [Buy milk]{red} \n", "body"), "heard", "Buy milk"},
        {"a text of marks only hides the rest", standard("[ ]{red} [\u00A0]{blue}\n", "body"), "heard", none},
        {"an empty text hides the rest", standard("", "body"), "heard", none},
        {"the body without its drawing", standard(none, "one\n```drawing\nM 1 1\n```\ntwo"), "heard", "one\ntwo"},
        {"an empty body hides the transcript", standard(none, ""), "heard", none},
        {"a body that strips to nothing", standard(none, "```drawing\nx"), "heard", none},
        {"no body: the transcript", standard(none), " ==heard== ", "heard"},
        {"no note: the transcript", none, "\\[raw]{red}", "[raw]{red}"},
        {"no note, blank transcript", none, " \n", none},
        {"no note, empty transcript", none, "", none},
        {"nothing at all", none, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureItem::shown(c.note, c.transcript), c.expected) << c.what;
        EXPECT_EQ(item(CaptureState::transcribed, c.transcript, c.note).shownText(), c.expected) << c.what;
    }
}

// The shown text is compared with the transcript after trimming only, its marks still in place. A
// transcript "[a]{red}" is shown as "a", which differs from "[a]{red}", so it does not count as
// heard. Case and punctuation matter too.
TEST(CaptureItemTest, HeardWhileTheShownTextIsStillTheTranscript) {
    struct Case {
        const char* what;
        std::optional<CaptureNote> note;
        Text transcript;
        bool expected;
    };
    // The accented pair differs in bytes, e plus a combining accent against a single code point,
    // so a plain byte comparison would fail that case.
    const std::vector<Case> cases{
        {"no note yet", none, "hello there", true},
        {"the note's text equals it, trimmed", standard("hello there\n"), "  hello there ", true},
        {"canonically equivalent", standard("cafe\u0301"), "caf\u00E9", true},
        {"rewritten by the server", standard("Hello there."), "hello there", false},
        {"the body differs", standard(none, "Groceries"), "groceries", false},
        {"a transcript with marks shows without them", none, "[a]{red}", false},
        {"no transcript", standard("hello"), none, false},
        {"a blank transcript", standard(" "), " ", false},
        {"nothing shown", standard(""), "hello", false},
        {"a private note", privateNote(), "hello", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureItem::heard(c.note, c.transcript), c.expected) << c.what;
        EXPECT_EQ(item(CaptureState::transcribed, c.transcript, c.note).showsHeard(), c.expected) << c.what;
    }
}

TEST(CaptureItemTest, APrivateNoteIsLockedAndShowsNothing) {
    auto note = privateNote();
    // Even texts a private note should never carry stay hidden.
    note.text = "secret";
    note.body = "secret";
    note.line = "secret";
    // The transcript is "secret" as well, so falling back from the hidden note to the capture
    // would also be caught.
    const auto locked = item(CaptureState::transcribed, "secret", note);
    EXPECT_TRUE(locked.isLocked());
    EXPECT_EQ(locked.shownText(), none);
    EXPECT_FALSE(locked.showsHeard());
    EXPECT_EQ(locked.listLine(), none);

    EXPECT_FALSE(CaptureItem::locked(none));
    EXPECT_FALSE(CaptureItem::locked(standard("x")));
}

// The list line has no fallback: a note with a text and a body but no line gives none, and so does
// an item without a note, although its transcript is "heard".
TEST(CaptureItemTest, ListLineIsTheStandardNotesLineWithoutMarks) {
    const std::vector<std::pair<std::optional<CaptureNote>, Text>> cases{
        {standard(none, none, " ==Call== [Ana]{blue}\n"), "Call Ana"},
        {standard(none, none, "[ ]{red}"), none},
        {standard("text", "body", none), none},
        {none, none},
    };
    for (const auto& [note, expected] : cases)
        EXPECT_EQ(item(CaptureState::transcribed, "heard", note).listLine(), expected);
}

// Having heard nothing is a result of a finished transcription, so a recorded capture with an
// empty transcript does not count.
TEST(CaptureItemTest, HeardNothingAndNotWrittenOut) {
    EXPECT_TRUE(item(CaptureState::transcribed, "  ").heardNothing());
    EXPECT_TRUE(item(CaptureState::transcribed, none).heardNothing());
    EXPECT_FALSE(item(CaptureState::transcribed, "ok").heardNothing());
    EXPECT_FALSE(item(CaptureState::recorded, "").heardNothing());

    // The limit is three attempts and applies to the recorded state alone: 2 is still false, 3 and
    // 7 are true, and a transcribed capture with 3 is false.
    const std::vector<std::tuple<CaptureState, std::int64_t, bool>> cases{
        {CaptureState::recorded, 2, false},  {CaptureState::recorded, 3, true},     {CaptureState::recorded, 7, true},
        {CaptureState::recording, 3, false}, {CaptureState::transcribed, 3, false},
    };
    for (const auto& [state, attempts, expected] : cases) {
        auto stuck = item(state, none);
        stuck.capture.attempts = attempts;
        EXPECT_EQ(stuck.notWrittenOut(), expected) << state.rawValue() << " after " << attempts;
    }
}

TEST(CaptureItemTest, HoldingNamesWhyAnItemWaits) {
    using Holding = CaptureItem::Holding;
    using SignIn = CaptureItem::SignIn;
    // Folds the note's presence and its synced flag into one column; a failure message prints it
    // as 0, 1 or 2.
    enum class Note { absent, unsynced, synced };
    const std::string permission = "phone: no iPhone near; cloud: unavailable (ai_permission_required)";
    struct Case {
        CaptureState state;
        Note note;
        SignIn signIn;
        Text lastError;
        Holding expected;
    };
    // The order of the checks shows where reasons compete. Signed out with an unsynced note and a
    // permission error gives signIn, since signing in comes first; once the note is synced, the
    // same error gives aiServices. A transcribed capture ignores the error, and one still
    // recording waits for nothing.
    const std::vector<Case> cases{
        {CaptureState::recording, Note::absent, SignIn::signedOut, permission, Holding::none},
        {CaptureState::recorded, Note::synced, SignIn::signedOut, none, Holding::none},
        {CaptureState::recorded, Note::unsynced, SignIn::signedOut, permission, Holding::signIn},
        {CaptureState::recorded, Note::absent, SignIn::signedOut, none, Holding::signIn},
        {CaptureState::recorded, Note::synced, SignIn::signedOut, permission, Holding::aiServices},
        {CaptureState::recorded, Note::absent, SignIn::signedIn, permission, Holding::aiServices},
        {CaptureState::transcribed, Note::unsynced, SignIn::signedIn, permission, Holding::onItsWay},
        {CaptureState::recorded, Note::absent, SignIn::signedIn, "cloud: failed", Holding::onItsWay},
        {CaptureState::transcribed, Note::synced, SignIn::signedIn, none, Holding::none},
    };
    for (const auto& c : cases) {
        std::optional<CaptureNote> note;
        if (c.note != Note::absent) {
            note = standard("x");
            // Set in both directions, so the case does not depend on the default of the flag.
            note->synced = c.note == Note::synced;
        }
        auto waiting = item(c.state, "x", note);
        waiting.capture.lastError = c.lastError;
        EXPECT_EQ(waiting.holding(c.signIn), c.expected)
            << c.state.rawValue() << " note " << static_cast<int>(c.note) << " signed in " << static_cast<int>(c.signIn)
            << " error " << c.lastError.value_or("none");
    }
}
