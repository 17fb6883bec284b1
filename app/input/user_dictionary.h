// The session's side of the user dictionary file: its words are read into the typing session
// when the file changed since it was last read, and the words the session learns are added to
// the file at once. A file locked by another process is tried again shortly; a file that cannot
// be read is never replaced, its learned words kept in memory until it can.
// Example: a word the user turned to the other language with Escape is learned when the word
// ends, and the file holds it before the key's answer goes back to the framework.
#pragma once

#include <string>
#include <vector>

#include "app/input/controller_context.h"
#include "app/input/input_session.h"
#include "platform/file_io.h"

namespace sorim {

class UserDictionary {
 public:
  UserDictionary(InputSession& session, ControllerContext& context)
      : session_(session), context_(context) {}

  // Reads the dictionary file into the session when the file changed since it was last read.
  void load();
  // Adds the words the session learned to the file at once.
  void saveLearned();
  // Opens the file in the desktop's editor, creating it first when there is none.
  void open();
  // Learned words that could not be written to the file yet.
  const std::vector<std::string>& unsavedWords() const { return unsavedWords_; }

 private:
  // Adds the words, and those an earlier attempt could not write, to the file.
  void save(std::vector<std::string> words);

  InputSession& session_;
  ControllerContext& context_;
  std::vector<std::string> unsavedWords_;
  bool loaded_ = false;
  bool retryScheduled_ = false;  // learned words are tried again after a busy lock
  platform::FileStamp stamp_;    // of the file the session's words came from
};

}  // namespace sorim
