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

// The state the threads of one RunInOrder share, under its mutex. A file
// may take only microseconds: a thread is woken only when it waits for
// what happened, and the writer takes every result that is there at once.
class Pool {
 public:
  Pool(std::size_t count, std::size_t window, const InputRun& run,
       const std::function<bool(std::size_t)>& alone)
      : count_(count), window_(window), run_(run), alone_(alone), slots_(window) {}

  // Stops the threads and waits for them, whatever happened.
  ~Pool() {
    Stop();
    for (std::thread& thread : threads_) thread.join();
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

  // The results from input first on that are there, at least first's, in
  // order; an input whose run threw ends them (its error in error).
  void Take(std::size_t first, std::vector<std::unique_ptr<Capture>>& results,
            std::exception_ptr& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    Slot* slot = &slots_[first % window_];
    while (!slot->done) {
      writer_waits_ = true;
      done_.wait(lock);
      writer_waits_ = false;
    }
    for (std::size_t i = first; i < count_ && slot->done;) {
      slot->done = false;
      if (slot->error) {
        error = std::exchange(slot->error, nullptr);
        return;
      }
      results.push_back(std::move(slot->capture));
      slot = &slots_[++i % window_];
    }
  }

  // The inputs before next are written: the threads may go further.
  void Delivered(std::size_t next) {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      delivered_ = next;
      wake = threads_waiting_ > 0;
    }
    if (wake) work_.notify_all();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
  }

 private:
  struct Slot {
    std::unique_ptr<Capture> capture;
    std::exception_ptr error;
    bool done = false;
  };

  // Waits on work_ until ready() holds.
  template <class Ready>
  void WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      ++threads_waiting_;
      work_.wait(lock);
      --threads_waiting_;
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
      bool wake;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[i % window_];
        slot.capture = std::move(capture);
        slot.error = error;
        slot.done = true;
        wake = writer_waits_ && i == delivered_;
      }
      if (wake) done_.notify_one();
    }
  }

  const std::size_t count_;
  const std::size_t window_;
  const InputRun& run_;
  const std::function<bool(std::size_t)>& alone_;

  std::mutex mutex_;
  std::condition_variable work_;  // the threads wait here for room or their turn
  std::condition_variable done_;  // the writer waits here for the next result
  std::vector<Slot> slots_;       // input i's result in slot i % window
  std::size_t claimed_ = 0;       // inputs a thread has taken
  std::size_t delivered_ = 0;     // inputs written
  std::size_t threads_waiting_ = 0;
  bool writer_waits_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned jobs, Output& direct, const InputRun& run,
                const InputDelivery& deliver, const std::function<bool(std::size_t)>& alone) {
  const std::size_t workers = std::min<std::size_t>(jobs, count);
  if (workers > 1) {
    Pool pool(count, 2 * workers, run, alone);
    pool.Start(static_cast<unsigned>(workers));
    if (pool.Started()) {
      std::vector<std::string> once;
      std::vector<std::unique_ptr<Capture>> results;
      for (std::size_t next = 0; next < count;) {
        std::exception_ptr error;
        results.clear();
        pool.Take(next, results, error);
        for (std::unique_ptr<Capture>& capture : results) {
          const bool go_on = deliver(next++, capture.get(), once);
          capture.reset();
          if (!go_on) return;
        }
        if (error) std::rethrow_exception(error);
        pool.Delivered(next);
      }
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
