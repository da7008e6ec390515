#pragma once

#include <string>
#include <vector>

// Completes the traces whose processes ended without completing them: their
// journals in journals are rendered into their files in traces and removed.
// Journals that another process still holds are left alone; those that fail
// their checks are moved into journals' Damaged subfolder, rendered only up
// to the damage. Returns a line for the current trace about each one set
// aside. completer: the trace of the process doing it, named in the completed
// trace's last line.
std::vector<std::string> RenderLeftBehind(const std::string& journals, const std::string& traces,
                                          const std::string& completer = {});
// The same for the journal folder, then for journals that an earlier release
// kept in the trace folder itself.
std::vector<std::string> CompleteAllLeftBehind(const std::string& journals,
                                               const std::string& traces,
                                               const std::string& completer = {});
