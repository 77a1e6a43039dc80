// Prints the stores' access for a Messages database and a Mail folder, so a
// test can ask as a user who may not read everything root may.

#include "ZorurAzaMail/MailStores.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mail_probe_tool <messages database> <mail folder>\n";
        return 2;
    }
    const ZorurAzaMail::MailStores stores{argv[2], argv[1]};
    std::cout << ZorurAzaMail::rawValue(stores.access()) << '\n';
    return 0;
}
