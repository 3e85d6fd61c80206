/*
 * Maps each reason to a fixed word through a single switch; the results are string literals, so
 * they stay valid for the whole run and must not be freed.
 */
#include "tool/FileReason.h"

namespace kalshift::tool {

const char* FileReasonName(FileReason reason) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new reason that has no word here.
  switch (reason) {
    // Null rather than an empty word, so a caller has to test the result before using it as a
    // string.
    case FileReason::kNone: return nullptr;
    case FileReason::kAlreadyNewFormat: return "already_new_format";
    case FileReason::kNotOldFormat: return "not_old_format";
    case FileReason::kNotRegularFile: return "not_regular_file";
    case FileReason::kLockedByAnotherProcess: return "locked_by_another_process";
    case FileReason::kCannotOpen: return "cannot_open";
    case FileReason::kHardLinks: return "hard_links";
    case FileReason::kLinkTargetUnknown: return "link_target_unknown";
    case FileReason::kOutputExists: return "output_exists";
    case FileReason::kNoUserKeyBlock: return "no_user_key_block";
    case FileReason::kCredentialRefused: return "credential_refused";
    case FileReason::kCannotDecrypt: return "cannot_decrypt";
    case FileReason::kCannotWrite: return "cannot_write";
    case FileReason::kCheckFailed: return "check_failed";
    case FileReason::kRsaUserNotCarried: return "rsa_user_not_carried";
    case FileReason::kAccessNotCarried: return "access_not_carried";
    case FileReason::kReplacedMeanwhile: return "replaced_meanwhile";
    case FileReason::kRenameFailed: return "rename_failed";
    case FileReason::kLeftover: return "leftover";
    case FileReason::kOutOfMemory: return "out_of_memory";
    case FileReason::kWorkerFailed: return "worker_failed";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enum; it gives
  // null, just as kNone does.
  return nullptr;
}

}  // namespace kalshift::tool
