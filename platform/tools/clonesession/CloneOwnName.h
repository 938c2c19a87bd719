#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar::tools {

// Whether an entry of the home named `name` is a clone's own, given the names its program keeps
// there (`ownNames`): one of them exactly as spelled (case counts), or a name a save, a backup or
// a lock makes of one:
//   name~  name.~N~            backups
//   name.tmp  nam?.tmp         a save's temporary file (Vim's viminfo changes the last letter
//                              where "name.tmp" is taken)
//   name.lock                  a lock
//   name.swp … name.swa        Vim's swap files
//   .#name  #name#             Emacs's lock and auto-save
//   name.XXXXXX                mkstemp's temporary file (six letters and digits mixed as random
//                              ones are: not all digits, all of one case, or a capitalised word)
// Every other name is the user's, one that merely begins with an own name or differs from one in
// case included (".vimrc.local", ".bashrc.d", ".VIM", ".thunderbird.old").
bool isCloneOwnName(std::string_view name, const std::vector<std::string>& ownNames);

}  // namespace velmar::tools
