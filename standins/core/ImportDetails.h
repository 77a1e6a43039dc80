#pragma once

#include <nlohmann/json.hpp>

// What the stand-in's import tells beyond its counts, from the payload's
// notes, so the helper's whole road meets every part of a survey and a
// report:
//   - a locked note whose text came along (open in Apple Notes) is readable;
//   - each waiting locked note carries its Apple Notes id as "sourceID";
//   - a note whose name holds "(shorter)" arrives 3 characters shorter.
namespace ImportDetails {

// Whether a locked note is open in Apple Notes: its text came along.
bool isOpen(const nlohmann::json& note);
// Sets "readable" of the survey's locked notes.
void markReadable(nlohmann::json& lockedNotes, const nlohmann::json& notes);
// Adds source ids and differences to a report.
void describe(nlohmann::json& report, const nlohmann::json& notes);

}  // namespace ImportDetails
