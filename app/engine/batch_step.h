// One participant of the batch save: what a page (or a command-line writing command) does at each
// step of the save sequence.
#pragma once

namespace qvr::app {

/* The steps of the batch save, in the order they run. */
enum BatchStep {
    kStepPrepare = 18,         // erase what the page is about to write
    kStepWriteData = 19,       // write the page's data (pictures)
    kStepWriteSettings = 20,   // write the page's settings
    kStepSwitchCheck = 21,     // 1: memory switches to write; 4: none
    kStepUnused = 22,          // asked, answered by no page
    kStepSwitchWrite = 23,     // write the memory switches (inside user-setting mode)
};

/* Answer of a step that had nothing to do; -1102 (kResultUnsupported) means "not taking part". */
inline constexpr int kStepNothingToDo = 4;

class IBatchStepHandler {
public:
    virtual ~IBatchStepHandler() = default;
    /* Runs one step; `fallback` is passed through from the caller and not read. Returns 1 done,
     * kStepNothingToDo, kResultUnsupported, or a failure code. */
    virtual int AnswerBatchStep(int step, int fallback) = 0;
};

} // namespace qvr::app
