#pragma once
// File sink of the process-wide main log: the file is created with the first
// non-empty record, so a run that logs nothing leaves no empty file. A failed
// open is tried again with the next record.
#include <filesystem>
#include <mutex>
#include <spdlog/details/file_helper.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <utility>

namespace zl::abap::util {

template <typename Mutex> class LazyFileSink final : public spdlog::sinks::base_sink<Mutex> {
public:
    // Opens nothing yet.
    LazyFileSink(std::filesystem::path file, bool truncate) : path_(std::move(file)), truncate_(truncate) {}
    ~LazyFileSink() override
    {
        if (opened_)
            file_.close();
    }

    bool isOpened()
    {
        std::lock_guard lock(this->mutex_);
        return opened_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        this->formatter_->format(msg, formatted);
        if (formatted.size() == 0)
            return;
        if (!opened_) {
            // Creates missing parent folders; throws spdlog_ex after its retries.
            file_.open(path_.string(), truncate_);
            opened_ = true;
        }
        file_.write(formatted);
    }

    void flush_() override
    {
        if (opened_)
            file_.flush();
    }

private:
    std::filesystem::path path_;
    bool truncate_;
    bool opened_ = false;
    spdlog::details::file_helper file_;
};

using LazyFileSinkMt = LazyFileSink<std::mutex>;

} // namespace zl::abap::util
