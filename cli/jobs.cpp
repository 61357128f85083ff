// Many inputs on many threads: each input's output collected while it runs
// and written in the inputs' order, as one thread would have written it.
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"

namespace xmlkit::cli {

namespace {

// The capture WriteStderr writes into on this thread, while a run has one.
thread_local Capture* t_stderr_capture = nullptr;

class StderrCaptured {
 public:
  explicit StderrCaptured(Capture* capture) : before_(t_stderr_capture) {
    t_stderr_capture = capture;
  }
  ~StderrCaptured() { t_stderr_capture = before_; }
  StderrCaptured(const StderrCaptured&) = delete;
  StderrCaptured& operator=(const StderrCaptured&) = delete;

 private:
  Capture* before_;
};

}  // namespace

bool CaptureStderr(std::string_view text) {
  if (!t_stderr_capture) return false;
  t_stderr_capture->Append(Capture::kErr, text);
  return true;
}

// ------------------------------------------------------------------ output

void DirectOutput::ErrOnce(const std::string& text) {
  for (const std::string& seen : once_) {
    if (seen == text) return;
  }
  once_.push_back(text);
  err_ << text;
}

std::streamsize Capture::Buffer::xsputn(const char* s, std::streamsize n) {
  capture_->Append(stream_, std::string_view(s, static_cast<std::size_t>(n)));
  return n;
}

Capture::Buffer::int_type Capture::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  capture_->Append(stream_, std::string_view(&byte, 1));
  return c;
}

Capture::Capture()
    : out_buffer_(this, kOut), err_buffer_(this, kErr), out_(&out_buffer_), err_(&err_buffer_) {}

void Capture::Append(Stream stream, std::string_view text) {
  if (text.empty()) return;
  // Pieces of one stream in a row are one piece; a message once is its own.
  if (stream != kErrOnce && !pieces_.empty() && pieces_.back().stream == stream) {
    pieces_.back().text += text;
    return;
  }
  pieces_.push_back(Piece{stream, std::string(text)});
}

void Capture::ErrOnce(const std::string& text) {
  Append(kErrOnce, text);
}

void Capture::ReplaceFirstOut(char byte) {
  for (Piece& piece : pieces_) {
    if (piece.stream == kOut) {
      piece.text[0] = byte;
      return;
    }
  }
}

void Capture::Replay(std::ostream& out, std::vector<std::string>& once) const {
  for (const Piece& piece : pieces_) {
    switch (piece.stream) {
      case kOut:
        out.write(piece.text.data(), static_cast<std::streamsize>(piece.text.size()));
        break;
      case kErr:
        WriteStderr(piece.text);
        break;
      case kErrOnce: {
        bool seen = false;
        for (const std::string& s : once) seen = seen || s == piece.text;
        if (seen) break;
        once.push_back(piece.text);
        WriteStderr(piece.text);
        break;
      }
    }
  }
}

// ------------------------------------------------------------------ runner

unsigned JobsOf(const Options& options) {
  if (options.jobs != 0) return options.jobs;
  const unsigned cpus = std::thread::hardware_concurrency();
  return cpus == 0 ? 1 : cpus;
}

namespace {

// The threads of one RunInOrder and what they share, under its mutex. A
// file may take only microseconds: the thread that finishes the next input
// to be written writes it, and every one after it that is done, itself; a
// thread is woken only when it waits for what happened.
class Pool {
 public:
  Pool(std::size_t count, std::size_t window, const InputRun& run, const InputDelivery& deliver,
       const std::function<bool(std::size_t)>& alone)
      : count_(count),
        window_(window),
        run_(run),
        deliver_(deliver),
        alone_(alone),
        slots_(window) {}

  // Stops the threads and waits for them, whatever happened.
  ~Pool() {
    Stop();
    Join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Starts up to jobs threads; fewer when the system gives no more.
  void Start(unsigned jobs) {
    for (unsigned k = 0; k < jobs; ++k) {
      try {
        threads_.emplace_back([this, k] { Work(k); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  bool Started() const { return !threads_.empty(); }

  // Waits until the inputs are written (or the run stopped); rethrows what
  // a run or a delivery threw.
  void Finish() {
    Join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  struct Slot {
    std::unique_ptr<Capture> capture;
    std::exception_ptr error;
    bool done = false;
  };

  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
  }

  // Waits on work_ until ready() holds.
  template <class Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      ++waiting_;
      work_.wait(lock);
      --waiting_;
    }
  }

  // Writes the inputs that are done from delivered_ on, in order, until one
  // is not done yet; called with the lock held and writing_ set, returns so.
  void Write(std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<Capture>> batch;
    for (;;) {
      const std::size_t first = delivered_;
      std::exception_ptr error;
      batch.clear();
      for (std::size_t i = first; i < count_; ++i) {
        Slot& slot = slots_[i % window_];
        if (!slot.done) break;
        slot.done = false;
        if (slot.error) {
          error = std::exchange(slot.error, nullptr);
          break;
        }
        batch.push_back(std::move(slot.capture));
      }
      if (batch.empty() && !error) return;
      lock.unlock();
      bool go_on = true;
      std::size_t written = 0;
      try {
        for (; written < batch.size() && go_on; ++written) {
          go_on = deliver_(first + written, batch[written].get(), once_);
          batch[written].reset();
        }
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      delivered_ = first + written;
      if (error || !go_on) {
        // An input's run or its delivery threw, or the command stops here:
        // nothing after it is written.
        if (error && !error_) error_ = error;
        stop_ = true;
      }
      if (waiting_ > 0) work_.notify_all();
      if (stop_) return;
    }
  }

  void Work(std::size_t worker) {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // No further ahead than the window past the next input to be written,
        // so that what waits to be written stays bounded.
        WaitFor(lock,
                [&] { return stop_ || claimed_ == count_ || claimed_ < delivered_ + window_; });
        if (stop_ || claimed_ == count_) return;
        i = claimed_++;
        if (alone_ && alone_(i)) {
          // Standard input is read in its turn, as a serial run reads it:
          // never after a stop, and once before a second "-".
          WaitFor(lock, [&] { return stop_ || delivered_ == i; });
          if (stop_) return;
        }
      }
      auto capture = std::make_unique<Capture>();
      std::exception_ptr error;
      try {
        StderrCaptured redirect(capture.get());
        run_(worker, i, *capture);
      } catch (...) {
        error = std::current_exception();
      }
      std::unique_lock<std::mutex> lock(mutex_);
      Slot& slot = slots_[i % window_];
      slot.capture = std::move(capture);
      slot.error = error;
      slot.done = true;
      if (i == delivered_ && !writing_ && !stop_) {
        // The next to be written: this thread writes it and those after it
        // that are done. A thread that finishes one while it writes leaves it
        // to this one, which looks again before it stops.
        writing_ = true;
        Write(lock);
        writing_ = false;
      }
    }
  }

  const std::size_t count_;
  const std::size_t window_;
  const InputRun& run_;
  const InputDelivery& deliver_;
  const std::function<bool(std::size_t)>& alone_;

  std::mutex mutex_;
  std::condition_variable work_;  // the threads wait here for room or their turn
  std::vector<Slot> slots_;       // input i's result in slot i % window
  std::size_t claimed_ = 0;       // inputs a thread has taken
  std::size_t delivered_ = 0;     // inputs written
  std::size_t waiting_ = 0;       // threads waiting on work_
  bool writing_ = false;          // a thread is writing
  bool stop_ = false;
  std::exception_ptr error_;       // the first thrown, rethrown by Finish
  std::vector<std::string> once_;  // the messages printed once so far
  std::vector<std::thread> threads_;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned jobs, Output& direct, const InputRun& run,
                const InputDelivery& deliver, const std::function<bool(std::size_t)>& alone) {
  const std::size_t workers = std::min<std::size_t>(jobs, count);
  if (workers > 1) {
    Pool pool(count, 2 * workers, run, deliver, alone);
    pool.Start(static_cast<unsigned>(workers));
    if (pool.Started()) {
      pool.Finish();
      return;
    }
  }
  // One thread: each input written as it runs.
  std::vector<std::string> once;
  for (std::size_t i = 0; i < count; ++i) {
    run(0, i, direct);
    if (!deliver(i, nullptr, once)) return;
  }
}

}  // namespace xmlkit::cli
