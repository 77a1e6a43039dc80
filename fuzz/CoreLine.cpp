// Raw output of the core process: any bytes, split into lines, through a
// fresh bridge with no request waiting (answers, progress and calls for
// nobody, broken JSON, deep nesting). Nothing may fail or crash; calls the
// bridge cannot answer are dropped.
#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Core/HelperCore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Calls may resume from the worker pool after their bridge has gone; the
    // executor outlives every input.
    static Platform::ManualExecutor executor;
    auto core = tavo_helper::HelperCore::make(executor);
    // In two reads, so a line may span them.
    const Platform::BytesView bytes(data, size);
    core->receive(bytes.first(size / 2));
    core->receive(bytes.subspan(size / 2));
    executor.runReady();
    core.reset();
    executor.runReady();
    return 0;
}
