// What the queue bar holds, for tests whose file also needs the remote list
// (the two views' control headers cannot meet in one file).
#pragma once

#include <string>

namespace hrbl::testing {

// Top-level tasks of the queue bar.
int QueueTaskCount();
// Every task done and let go by its engine.
bool QueueTasksDone();
// The last task's state and its folder record's target path; false when
// there is no task or it has no folder record.
bool LastQueueTask(int& state, std::string& targetPath);

} // namespace hrbl::testing
