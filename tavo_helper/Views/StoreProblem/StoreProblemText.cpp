/*
 * Turns a store trouble and the store's path into the heading, body and place line of the problem
 * window. The heading and place are the same for each trouble; the switch picks a body that says
 * what happened, what became of the notes and what to do next.
 */
#include "tavo_helper/Views/StoreProblem/StoreProblemText.h"

namespace tavo_helper {

namespace {

// Moving the whole folder keeps each recording beside the rows that name it:
// a store made afresh beside them would count them as left over.
constexpr const char* moveAside =
    " to start afresh, quit, move the folder somewhere else and open tavo helper again: the recordings and the "
    "typed notes that have not reached tavo stay in the folder you moved.";

}  // namespace

StoreProblemText storeProblemText(ZorurAza::CaptureStoreTrouble trouble, const std::filesystem::path& store) {
    using Trouble = ZorurAza::CaptureStoreTrouble;
    StoreProblemText text;
    text.heading = "tavo helper cannot keep new notes";
    text.place = "the store is " + store.string();
    // A damaged file or another program's holds nothing to call safe.
    const std::string unchanged = " it has not been changed.";
    const std::string safe = " it has not been changed, and the notes it holds are safe.";
    // Without a default, compilers that check enum switches can point out a trouble added later;
    // until it has a case, its body would stay empty.
    switch (trouble) {
        case Trouble::diskFull:
            text.body =
                "this computer's disk is full, so tavo helper cannot open the store that keeps your voice "
                "notes." +
                safe + " make some room on the disk, then choose try again.";
            break;
        // Opening the same file again would not mend it, so the advice is to move the folder
        // aside. The same holds for a file with another program's tables.
        case Trouble::damaged:
            text.body = "the store that keeps your voice notes is damaged, so tavo helper cannot open it." + unchanged +
                        moveAside;
            break;
        case Trouble::newer:
            // This text does not mention trying again, in step with the window, which hides that
            // button for this trouble.
            text.body = "a newer tavo helper made the store that keeps your voice notes, and this one cannot use it." +
                        safe + " open the newer tavo helper instead, and your notes are all there.";
            break;
        case Trouble::notOurs:
            text.body =
                "the file where tavo helper keeps your voice notes holds another program's tables, so tavo "
                "helper cannot use it." +
                unchanged + moveAside;
            break;
        case Trouble::other:
            text.body = "tavo helper cannot open the store that keeps your voice notes." + safe +
                        " choose try again, or quit and open tavo helper later.";
            break;
    }
    return text;
}

}  // namespace tavo_helper
