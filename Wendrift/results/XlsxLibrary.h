#pragma once

// libxlsxwriter (and the zip library it brings), opened at the first Excel export instead of at
// process start. An export writes its workbook on the export's executor, which pays for the load.
//
// Every call of a function below (the ones the export uses) goes through one table filled by
// dlsym; the macros at the end send the plain names to it, so the export reads as the library's
// own API. Included in place of <xlsxwriter.h>. A function the export starts to use is added to
// the list (a call without an entry fails to link, since nothing in the app links the library).

#include <xlsxwriter.h>

#include <QString>

#include <vector>

#include <WendriftKit/LazyLibrary.h>

// clang-format off
#define WENDRIFT_XLSX_FUNCTIONS(X) \
  X(format_set_num_format) \
  X(lxw_strerror) \
  X(workbook_add_format) \
  X(workbook_add_worksheet) \
  X(workbook_close) \
  X(workbook_new_opt) \
  X(worksheet_write_boolean) \
  X(worksheet_write_datetime) \
  X(worksheet_write_number) \
  X(worksheet_write_string)
// clang-format on

namespace Wendrift::Xlsx {

// The table (see WENDRIFT_LIBRARY_API); `loadApi` and `api()` throw a DuckDBError naming what
// failed. The default candidates: the library the build found, then the loader's search.
WENDRIFT_LIBRARY_API(WENDRIFT_XLSX_FUNCTIONS)

}  // namespace Wendrift::Xlsx

// The loader itself reads the names unreplaced.
#ifndef WENDRIFT_XLSX_PLAIN_NAMES
// clang-format off
#define format_set_num_format (::Wendrift::Xlsx::api().format_set_num_format)
#define lxw_strerror (::Wendrift::Xlsx::api().lxw_strerror)
#define workbook_add_format (::Wendrift::Xlsx::api().workbook_add_format)
#define workbook_add_worksheet (::Wendrift::Xlsx::api().workbook_add_worksheet)
#define workbook_close (::Wendrift::Xlsx::api().workbook_close)
#define workbook_new_opt (::Wendrift::Xlsx::api().workbook_new_opt)
#define worksheet_write_boolean (::Wendrift::Xlsx::api().worksheet_write_boolean)
#define worksheet_write_datetime (::Wendrift::Xlsx::api().worksheet_write_datetime)
#define worksheet_write_number (::Wendrift::Xlsx::api().worksheet_write_number)
#define worksheet_write_string (::Wendrift::Xlsx::api().worksheet_write_string)
// clang-format on
#endif
