// Asks Apple Notes' database as whoever runs it, so a test can ask as a user
// who may not write where the database lies.
//   notes_store_tool <database> readable: "true" or "false"
//   notes_store_tool <database> trash <folder id>: "true", "false" or the failure

#include "ZorurAzaImport/NoteStoreStyles.h"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: notes_store_tool <database> readable | trash <folder id>\n";
        return 2;
    }
    const ZorurAzaImport::NoteStoreStyles store{argv[1]};
    const std::string_view command = argv[2];
    if (command == "readable") {
        std::cout << (store.readable() ? "true" : "false") << '\n';
        return 0;
    }
    if (command == "trash" && argc == 4) {
        try {
            std::cout << (store.isTrash(std::string_view(argv[3])) ? "true" : "false") << '\n';
        } catch (const ZorurAzaImport::NoteStoreStyles::Failure& failure) {
            std::cout << failure.what() << '\n';
        }
        return 0;
    }
    std::cerr << "unknown command\n";
    return 2;
}
