#pragma once

#include <string>

namespace ps2host {

// The desktop's open-file dialog for a disc image; the chosen file's UTF-8 path, or empty when
// the user cancelled or no dialog could be shown. An empty title asks "Choose your disc image".
std::string ChooseDiscImage(const std::string& title);

// Makes the folder (UTF-8) with its missing parents and hands it to the desktop's opener. Only a
// directory is handed over: a path that names a file, or that could not be made, answers false,
// as does an empty one or an opener that did not start.
bool OpenInShell(const std::string& folder);

}  // namespace ps2host
