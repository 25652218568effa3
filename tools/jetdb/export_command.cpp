// jetdb export DB TABLE [--format jsonl|csv]
//
// JSON Lines: one object per row, members in column order, "\n" after each.
// CSV (RFC 4180): a header row of the column names, then one record per
// row, "\r\n" after each; a field is quoted when it holds a comma, a quote,
// CR or LF, its quotes doubled. Fields hold the values' text forms
// (jet::AppendValueText): a null is an empty field, an empty text a quoted
// empty field (""), binary and OLE values base64, memo values whole.
//
// A table of more pages than a run is read by several threads, each its run
// of pages at a time with a pager of its own, and the runs' lines written in
// run order: the output is the one walk's, and a row that fails ends it as
// it would the one walk, after the rows before it.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "jet/read/database.h"
#include "jet/read/table_reader.h"
#include "jet/read/value.h"
#include "tools/jetdb/commands.h"
#include "tools/jetdb/exit_code.h"
#include "tools/jetdb/output.h"

namespace jetdb {

namespace {

// Quotes the field that *out holds from `from` on when it must be: when it
// holds a comma, a quote, CR or LF, or is empty. Only such a field is copied.
void QuoteCsvField(size_t from, std::string* out, std::string* scratch) {
  if (out->size() > from && out->find_first_of(",\"\r\n", from) == std::string::npos) return;
  scratch->assign(*out, from);
  out->resize(from);
  out->push_back('"');
  for (char c : *scratch) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// A row's line, value by value.
class RowFormat {
 public:
  virtual ~RowFormat() = default;
  // Anything before the first row.
  virtual void Header(std::string* out) = 0;
  virtual void BeginRow(std::string* out) = 0;
  // The value of the row's `column`-th column (in column order).
  virtual jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) = 0;
  virtual void EndRow(std::string* out) = 0;
};

class JsonLines : public RowFormat {
 public:
  explicit JsonLines(const std::vector<const jet::ColumnDef*>& columns) {
    for (const auto* c : columns) row_.AddColumn(c->name);
  }
  void Header(std::string*) override {}
  void BeginRow(std::string* out) override { row_.Begin(out); }
  jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) override {
    return row_.Append(column, value, out);
  }
  void EndRow(std::string* out) override {
    row_.End(out);
    out->push_back('\n');
  }

 private:
  jet::JsonRow row_;
};

class Csv : public RowFormat {
 public:
  explicit Csv(const std::vector<const jet::ColumnDef*>& columns) : columns_(columns) {}
  void Header(std::string* out) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) out->push_back(',');
      const size_t from = out->size();
      out->append(columns_[i]->name);
      QuoteCsvField(from, out, &scratch_);
    }
    EndRow(out);
  }
  void BeginRow(std::string*) override {}
  // The text goes straight into the line.
  jet::Status AppendValue(size_t column, const jet::Value& value, std::string* out) override {
    if (column) out->push_back(',');
    if (value.kind == jet::Value::Kind::kNull) return jet::Status::Ok();
    const size_t from = out->size();
    JET_RETURN_IF_ERROR(jet::AppendValueText(value, out));
    QuoteCsvField(from, out, &scratch_);
    return jet::Status::Ok();
  }
  void EndRow(std::string* out) override { out->append("\r\n"); }

 private:
  std::vector<const jet::ColumnDef*> columns_;
  std::string scratch_;
};

// What a thread needs to turn rows into lines: one per thread, over its own pager.
class RowLines {
 public:
  RowLines(jet::Pager* pager, const jet::CatalogEntry& entry, const jet::TableDef& table,
           ExportFormat format)
      : entry_(entry),
        table_(table),
        columns_(table.ColumnsInOrder()),
        pager_(pager),
        decoder_(pager, pager->header().code_page) {
    if (format == ExportFormat::kCsv) format_ = std::make_unique<Csv>(columns_);
    else format_ = std::make_unique<JsonLines>(columns_);
  }

  void Header(std::string* out) { format_->Header(out); }
  jet::TableReader Reader() const {
    return jet::TableReader(pager_, &table_, jet::ForeignPage::kSkip);
  }

  // Appends to *out the line of each row `reader` walks, calling
  // after_row() after each line; false from it stops the walk. A row that
  // fails ends it with its status, no part of its line written.
  template <class AfterRow>
  jet::Status Append(jet::TableReader* reader, std::string* out, AfterRow&& after_row) {
    for (;;) {
      bool has_row = false;
      jet::Status s = reader->Next(&has_row);
      if (!s.ok() || !has_row) return s;
      const size_t line_start = out->size();
      format_->BeginRow(out);
      for (size_t i = 0; i < columns_.size() && s.ok(); ++i) {
        s = reader->row().GetField(*columns_[i], &field_);
        if (s.ok()) s = decoder_.Decode(*columns_[i], field_, &value_);
        if (s.ok()) s = format_->AppendValue(i, value_, out);
        if (!s.ok())
          s = s.WithContext("table \"" + entry_.name + "\", " +
                            jet::DescribeRow(reader->pointer()) + ", column \"" +
                            columns_[i]->name + "\"");
      }
      if (!s.ok()) {
        out->resize(line_start);
        return s;
      }
      format_->EndRow(out);
      if (!after_row()) return jet::Status::Ok();
    }
  }

 private:
  const jet::CatalogEntry& entry_;
  const jet::TableDef& table_;
  const std::vector<const jet::ColumnDef*> columns_;
  jet::Pager* pager_;
  jet::ValueDecoder decoder_;
  std::unique_ptr<RowFormat> format_;
  jet::Value value_;
  jet::Field field_;
};

// Pages a thread reads at a time. A table of no more is read by one thread.
constexpr size_t kRunPages = 16;
// Each thread's pager caches only what a run's walk and its long values
// come back to: many threads must not hold the whole default cache each.
constexpr size_t kThreadCachePages = 32;
constexpr unsigned kMaxThreads = 8;

// The lines of one run, and what ended it.
struct Run {
  std::string lines;
  jet::Status status;
  std::exception_ptr thrown;  // rethrown where the one walk would have thrown it
  bool ready = false;
};

// A reading thread's pager and lines.
struct Worker {
  std::unique_ptr<jet::Pager> pager;
  std::unique_ptr<RowLines> lines;
};

// Writes the lines of the rows on `marked` (the table's map's pages, in file
// order) to `out`, run by run in order, one thread for each of `workers`.
// *status is the first failing run's, the lines before its failing row
// written. False, with nothing written, when no thread could be started.
bool ExportRuns(std::vector<Worker>& workers, const std::vector<uint32_t>& marked, Output* out,
                jet::Status* status) {
  const size_t threads = workers.size();
  const size_t runs = (marked.size() + kRunPages - 1) / kRunPages;
  // Runs read ahead of the writing: each slot's buffer is reused.
  std::vector<Run> slots(std::min(runs, 2 * threads));
  std::mutex mu;
  std::condition_variable cv;
  // Set once every thread is started: a thread at work would slow the
  // starting of the others.
  bool started = false;
  size_t next = 0;     // the next run to take
  size_t written = 0;  // runs written
  // No run from here on is taken or finished: the one after the first that failed.
  std::atomic<size_t> end{runs};

  auto work = [&](RowLines& lines) {
    for (;;) {
      size_t r;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return started && (next >= end || next < written + slots.size()); });
        if (next >= end) return;
        r = next++;
      }
      Run& run = slots[r % slots.size()];
      run.lines.clear();
      run.status = jet::Status::Ok();
      run.thrown = nullptr;
      try {
        const size_t first = r * kRunPages, last = std::min(marked.size(), first + kRunPages);
        jet::TableReader reader = lines.Reader();
        run.status =
            reader.Init(std::vector<uint32_t>(marked.begin() + static_cast<ptrdiff_t>(first),
                                              marked.begin() + static_cast<ptrdiff_t>(last)));
        if (run.status.ok())
          run.status = lines.Append(&reader, &run.lines, [&] { return r < end; });
      } catch (...) {
        run.thrown = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        run.ready = true;
        if ((!run.status.ok() || run.thrown) && r < end) end = r + 1;
      }
      cv.notify_all();
    }
  };

  std::exception_ptr thrown;
  {
    std::vector<std::jthread> pool;
    for (Worker& w : workers) {
      try {
        pool.emplace_back([&work, &w] { work(*w.lines); });
      } catch (const std::system_error&) {
        break;  // as many threads as the system gives
      }
    }
    if (pool.empty()) return false;
    {
      std::lock_guard<std::mutex> lock(mu);
      started = true;
    }
    cv.notify_all();
    for (size_t r = 0; r < runs; ++r) {
      Run& run = slots[r % slots.size()];
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return run.ready; });
      }
      out->Write(run.lines);
      if (!run.status.ok() || run.thrown) {
        *status = std::move(run.status);
        thrown = std::move(run.thrown);
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        run.ready = false;
        written = r + 1;
      }
      cv.notify_all();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  return true;
}

}  // namespace

int RunExport(const ExportArgs& args, jet::Env* env) {
  std::unique_ptr<jet::Database> db;
  jet::Status s = jet::Database::Open(env, PathFromUtf8(args.db), &db);
  if (!s.ok()) return Fail(Command::kExport, args.db, s);
  const jet::CatalogEntry* entry = db->catalog().FindTable(args.table);
  if (!entry) {
    std::fprintf(stderr, "jetdb export: %s: no table named \"%s\"\n", args.db.c_str(),
                 args.table.c_str());
    return kExitFailed;
  }
  jet::TableDef table;
  s = db->ReadTable(*entry, &table);
  if (!s.ok()) return Fail(Command::kExport, args.db, s);

  RowLines lines(db->pager(), *entry, table, args.format);
  Output out;
  lines.Header(&out.buffer());
  jet::TableReader reader = lines.Reader();
  s = reader.Init();
  const size_t runs = s.ok() ? (reader.pages().size() + kRunPages - 1) / kRunPages : 0;
  const unsigned threads = static_cast<unsigned>(
      std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, runs}));
  // The threads read the file through a handle of their own, a pager each;
  // without them the table is read as a small one is.
  std::unique_ptr<jet::ReadableFile> file;
  std::vector<Worker> workers;
  if (threads > 1 && env->OpenForRead(PathFromUtf8(args.db), &file).ok()) {
    workers.resize(threads);
    for (Worker& w : workers) {
      if (!jet::Pager::Open(file.get(), &w.pager, kThreadCachePages).ok()) {
        workers.clear();
        break;
      }
      w.lines = std::make_unique<RowLines>(w.pager.get(), *entry, table, args.format);
    }
  }
  if (!s.ok()) {
    // The walk fails before its first row.
  } else if (!workers.empty() && ExportRuns(workers, reader.pages(), &out, &s)) {
    // Read by the threads.
  } else {
    s = lines.Append(&reader, &out.buffer(), [&] {
      out.MaybeFlush();
      return true;
    });
  }
  const bool written = out.Finish();
  if (!s.ok()) return Fail(Command::kExport, args.db, s);
  return written ? kExitDone : kExitFailed;
}

}  // namespace jetdb
