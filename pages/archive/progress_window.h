// Progress of a backup or restore step, mapped into the part of the job's bar it owns.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>

namespace qvr::archive {

/* Receives a percentage 0..100 of the whole job. May be empty. */
using ProgressFn = std::function<void(int percent)>;

class ProgressWindow {
public:
    ProgressWindow(ProgressFn report, int from, int to) : report_(std::move(report)), from_(from), to_(to) {}

    /* Step p (0..100) of the windowed work: from + (to - from) * p / 100, truncated, at most to. */
    void step(int p) const { send(std::min(to_, from_ + (to_ - from_) * p / 100)); }

    /* The job-wide percentage as it is. */
    void send(int percent) const
    {
        if (report_)
            report_(percent);
    }

    int to() const { return to_; }

private:
    ProgressFn report_;
    int from_;
    int to_;
};

} // namespace qvr::archive
