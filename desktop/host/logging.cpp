/*
 * Sets up logging and moves the disk writes off the threads that log. write_line puts a line in a
 * queue under the mutex, and the worker in run swaps the whole queue out and writes it with the
 * mutex released. stop sets a flag, lets the worker drain the queue and joins it; the descriptor
 * is closed only after that. init_logging opens the file, installs the outputs and hands back the
 * guard whose end triggers stop.
 */
#include "desktop/host/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/errors.h"
#include "desktop/workspace/work_root.h"

namespace app {
namespace {

// One write per complete line: with O_APPEND two processes appending to the file never interleave
// inside a line.
void write_line_to(int fd, const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  // write may accept only part of the line, so the loop goes on from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the disk refused: the line is lost
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::shared_ptr<LogFileWriter> LogFileWriter::open(const std::filesystem::path& file, std::size_t capacity) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return adopt(fd, capacity);
}

std::shared_ptr<LogFileWriter> LogFileWriter::adopt(int fd, std::size_t capacity) {
  auto w = std::shared_ptr<LogFileWriter>(new LogFileWriter(fd, capacity));
  // Started only once the object is fully built. The thread holds a raw pointer: a shared one
  // would keep the writer alive from its own worker, and the destructor that ends it would not
  // run.
  w->worker_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

LogFileWriter::LogFileWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  queue_.reserve(1024);
}

LogFileWriter::~LogFileWriter() {
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void LogFileWriter::write_line(std::string line) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    // Lines taken by the worker count until written, so at most `capacity_` wait in memory.
    if (stopping_ || pending_.load(std::memory_order_relaxed) >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    pending_.fetch_add(1, std::memory_order_relaxed);
    queue_.push_back(std::move(line));
    // Read under the same mutex the worker holds when it sets the flag. If it is false, the worker
    // is busy and looks at the queue again before it sleeps, so no wake-up is lost.
    wake = worker_waiting_;
  }
  if (wake) cv_.notify_one();
}

void LogFileWriter::stop() {
  {
    std::lock_guard lk(mu_);
    // A repeated call, such as the destructor's after the guard's, finds the worker already joined
    // and has nothing to do.
    if (stopping_ && !worker_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_one();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void LogFileWriter::run() {
  std::vector<std::string> batch;
  for (;;) {
    {
      std::unique_lock lk(mu_);
      worker_waiting_ = true;
      cv_.wait(lk, [&] { return !queue_.empty() || stopping_; });
      worker_waiting_ = false;
      // The flag alone does not end the worker: lines still queued are written first.
      if (queue_.empty() && stopping_) return;
      batch.swap(queue_);
    }
    for (const std::string& line : batch) {
      write_line_to(fd_, line);
      // Counted down line by line, so room for new lines opens while a large batch is still being
      // written.
      pending_.fetch_sub(1, std::memory_order_relaxed);
    }
    batch.clear();
  }
}

LogGuard::~LogGuard() {
  // Stopped explicitly because the logging configuration was given a share of the writer too, so
  // letting go of this one need not destroy it.
  if (writer_) writer_->stop();
}

std::unique_ptr<LogGuard> init_logging(bool window_face) {
  logging::Config config;
  config.filter = logging::Filter::from_env();
  config.console = window_face;

  std::shared_ptr<LogFileWriter> writer;
  if (auto dir = logs_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
      // Written straight to stderr, since the logging outputs are installed only further down.
      std::string line = "could not create log dir " + dir->native() + ": " + errors::os_error_text(ec.value()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    } else {
      writer = LogFileWriter::open(*dir / kLogFileName);
      if (!writer) {
        std::string line = "could not open log file " + (*dir / kLogFileName).native() + ": " +
                           errors::os_error_text(errno) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
  }
  config.file = writer;
  logging::install(std::move(config));
  if (!writer) logging::warn(kLogTarget, "LOCALAPPDATA not set; logging to stdout only");
  if (!writer) return nullptr;
  return std::make_unique<LogGuard>(std::move(writer));
}

}  // namespace app
