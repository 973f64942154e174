#pragma once

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Wendrift {

// The live progress of the export running for one tab, as the model keeps it per tab id.
struct ExportRunState {
  QString jobID;
  QDateTime startedAt;
  std::int64_t rowsDone = 0;         // rows of the finished files; stays 0 for one workbook
  std::int64_t totalRows = 0;        // rows of all chosen results
  std::int64_t currentFileRows = 0;  // rows of the file being written (all rows for one workbook)
  std::optional<double> currentFileFraction;  // share of the current file written, once reported
  std::int64_t filesDone = 0;
  std::int64_t totalFiles = 0;  // 1 for one workbook
  bool cancelling = false;

  // The overall progress; none while the bar should be indeterminate.
  std::optional<double> fraction() const {
    if (totalRows <= 0) {
      if (totalFiles < 2) return std::nullopt;
      return double(filesDone) / double(totalFiles);
    }
    if (rowsDone == 0 && !currentFileFraction) return std::nullopt;
    const double done = double(rowsDone) + double(currentFileRows) * currentFileFraction.value_or(0.0);
    return std::min(done / double(totalRows), 1.0);
  }

  bool operator==(const ExportRunState&) const = default;
};

}  // namespace Wendrift
