// Asks the stores as whoever runs it, so a test can ask as a user who may
// not read everything root may.
//   mail_probe_tool access <messages database> <mail folder>: the access
//   mail_probe_tool mail <mail folder> <limit> <max bytes>: each record's
//   contents on a line of its own, newest first
//   mail_probe_tool messages <messages database>: each record's text on a
//   line of its own, newest first

#include "ZorurAzaMail/MailStores.h"

#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "access" && argc == 4) {
        const ZorurAzaMail::MailStores stores{argv[3], argv[2]};
        std::cout << ZorurAzaMail::rawValue(stores.access()) << '\n';
        return 0;
    }
    if (command == "mail" && argc == 5) {
        const ZorurAzaMail::MailStores stores{argv[2], {}};
        for (const auto& record : stores.mail({}, std::stoll(argv[3]), std::stoll(argv[4])))
            std::cout << Platform::toString(*record.emlx) << '\n';
        return 0;
    }
    if (command == "messages" && argc == 3) {
        const ZorurAzaMail::MailStores stores{{}, argv[2]};
        for (const auto& record : stores.messages({}, 500))
            std::cout << record.text.value_or("-") << '\n';
        return 0;
    }
    std::cerr << "usage: mail_probe_tool access <messages database> <mail folder>\n"
                 "       mail_probe_tool mail <mail folder> <limit> <max bytes>\n"
                 "       mail_probe_tool messages <messages database>\n";
    return 2;
}
