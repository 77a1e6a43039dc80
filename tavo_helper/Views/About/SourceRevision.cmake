# Writes OUTPUT, a header naming the source revision of SOURCE (git describe:
# the commit, marked when the tree had changes), or none outside a git
# checkout. The file is rewritten only when the text changed, so an
# unchanged revision builds nothing again.
execute_process(COMMAND git -C "${SOURCE}" describe --always --dirty --abbrev=10
                OUTPUT_VARIABLE revision
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET
                RESULT_VARIABLE failed)
if(failed OR NOT revision MATCHES "^[0-9A-Za-z._-]+$")
  set(revision "")
endif()
set(text "// Written by the build (SourceRevision.cmake): the source revision the helper was made from.\n#pragma once\n\n#define TAVO_SOURCE_REVISION \"${revision}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
