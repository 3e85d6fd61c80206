// Why a file of a run was skipped or failed, as the report file names it:
// short words that stay the same from release to release, so that scripts
// can select on them.  The lines of the file say the rest.
#pragma once

namespace kalshift::tool {

enum class FileReason {
  kNone,
  kAlreadyNewFormat,       // skipped: already in the new format
  kNotOldFormat,           // not an old-format file
  kNotRegularFile,         // a directory, FIFO, device or socket
  kLockedByAnotherProcess, // another run converts it, or writes it
  kCannotOpen,             // the system refused to open or read it
  kHardLinks,              // in place it would split its hard links
  kLinkTargetUnknown,      // a symbolic link whose file cannot be found
  kOutputExists,           // --outdir holds a file of its name, without -o
  kNoUserKeyBlock,         // the run's RSA or card user has no access to it
  kCredentialRefused,      // the key, card or key block did not open it
  kCannotDecrypt,          // reading it failed: wrong password or key, or damaged
  kCannotWrite,            // the new file could not be written
  kCheckFailed,            // the new file did not give back the old data
  kRsaUserNotCarried,      // the RSA user could not be added to the new file
  kAccessNotCarried,       // access list, attributes, owner or group
  kReplacedMeanwhile,      // another process replaced it while it was converted
  kRenameFailed,           // the new file could not be moved into place
  kLeftover,               // named like a temporary file of an interrupted run
  kOutOfMemory,
  kWorkerFailed,           // its worker process ended or sent a broken report
};

// The reason as the report file writes it ("already_new_format"); null for
// kNone.
const char* FileReasonName(FileReason reason);

}  // namespace kalshift::tool
