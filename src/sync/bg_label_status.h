#pragma once

// The statuses that BackgroundSyncManager::label_checked reports for a label file:
//   local file  information request  digests                      status
//   exists      fails                -                            missing_remote
//   absent      fails                -                            match
//   absent      succeeds             -                            missing_local
//   exists      succeeds             equal                        match
//   exists      succeeds             different or none remotely   mismatch
inline constexpr const char* LABEL_STATUS_MATCH = "match";
inline constexpr const char* LABEL_STATUS_MISMATCH = "mismatch";
inline constexpr const char* LABEL_STATUS_MISSING_LOCAL = "missing_local";
inline constexpr const char* LABEL_STATUS_MISSING_REMOTE = "missing_remote";
