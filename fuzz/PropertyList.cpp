// Property lists from outside, as the relay inbox reads its answer files:
// any bytes read as a value or as none, never abort the process, run out of
// stack or memory. What reads and can be written again reads back the same;
// an answer file reads as an answer of its capture or as none.
#include "Platform/PropertyList/PropertyList.h"
#include "ZorurAza/Devices/RelayInbox.h"
#include "tests/Support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace {

ZorurAza::RelayInbox& inbox() {
    // The folder outlives the inbox: statics go in the reverse order they came.
    static const TestSupport::TemporaryFolder folder("fuzz-relay");
    static ZorurAza::RelayInbox shared(folder.path());
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Platform::BytesView bytes(data, size);
    if (const auto value = Platform::PropertyList::read(bytes)) {
        if (*value == *value) {  // no NaN, which equals nothing
            Platform::Bytes written;
            try {
                written = Platform::PropertyList::binary(*value);
            } catch (const Platform::PropertyListError&) {
                return 0;  // null, a number or a text a property list cannot carry
            }
            if (Platform::PropertyList::read(written) != value) std::abort();
        }
    }

    {
        std::ofstream file(inbox().directory() / "c.plist", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (const auto answer = inbox().answer("c")) {
        if (answer->capture() != "c" || answer->kind() == ZorurAza::RelayMessage::Kind::transcribe) return 0;
        inbox().put(*answer);
        if (inbox().answer("c") != answer) std::abort();
    }
    return 0;
}
