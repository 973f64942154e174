#pragma once

// libpq, opened at the first connection instead of at process start: the library and the ones it
// brings (TLS, Kerberos, LDAP and their own) are most of what the loader maps and relocates before
// main beyond the toolkit, and a launch connects to nothing before its first window. The database
// road reaches it only from a connection's executor, so the first connect pays for the load there.
//
// Every call of a function below (the ones the app uses) goes through one table filled by dlsym;
// the macros at the end send the plain names to it, so the database code reads as libpq's own
// API. Included by the database road's .cpp files in place of <libpq-fe.h>. A function the app
// starts to use is added to the list (a call without an entry fails to link, since nothing in the
// app links the library itself).

#include <libpq-fe.h>

#include <QString>

#include <vector>

#include <WendriftKit/LazyLibrary.h>

// clang-format off
#define WENDRIFT_LIBPQ_FUNCTIONS(X) \
  X(PQbackendPID) \
  X(PQcancel) \
  X(PQclear) \
  X(PQconnectPoll) \
  X(PQconnectStartParams) \
  X(PQconsumeInput) \
  X(PQenterPipelineMode) \
  X(PQerrorMessage) \
  X(PQescapeIdentifier) \
  X(PQexitPipelineMode) \
  X(PQfformat) \
  X(PQfinish) \
  X(PQfmod) \
  X(PQfname) \
  X(PQfreeCancel) \
  X(PQfreemem) \
  X(PQftype) \
  X(PQgetCancel) \
  X(PQgetCopyData) \
  X(PQgetResult) \
  X(PQgetisnull) \
  X(PQgetlength) \
  X(PQgetvalue) \
  X(PQisBusy) \
  X(PQnfields) \
  X(PQntuples) \
  X(PQpipelineSync) \
  X(PQresultErrorField) \
  X(PQresultErrorMessage) \
  X(PQresultStatus) \
  X(PQsendDescribePrepared) \
  X(PQsendPrepare) \
  X(PQsendQuery) \
  X(PQsendQueryParams) \
  X(PQsendQueryPrepared) \
  X(PQserverVersion) \
  X(PQsetNoticeProcessor) \
  X(PQsetSingleRowMode) \
  X(PQsocket) \
  X(PQstatus) \
  X(PQtransactionStatus)
// clang-format on

namespace Wendrift::Pq {

// The table (see WENDRIFT_LIBRARY_API); `loadApi` and `api()` throw a connection DBError naming
// what failed. The default candidates: the library the build linked against, then the loader's
// search.
WENDRIFT_LIBRARY_API(WENDRIFT_LIBPQ_FUNCTIONS)

}  // namespace Wendrift::Pq

// The loader itself reads the names unreplaced.
#ifndef WENDRIFT_LIBPQ_PLAIN_NAMES
// clang-format off
#define PQbackendPID (::Wendrift::Pq::api().PQbackendPID)
#define PQcancel (::Wendrift::Pq::api().PQcancel)
#define PQclear (::Wendrift::Pq::api().PQclear)
#define PQconnectPoll (::Wendrift::Pq::api().PQconnectPoll)
#define PQconnectStartParams (::Wendrift::Pq::api().PQconnectStartParams)
#define PQconsumeInput (::Wendrift::Pq::api().PQconsumeInput)
#define PQenterPipelineMode (::Wendrift::Pq::api().PQenterPipelineMode)
#define PQerrorMessage (::Wendrift::Pq::api().PQerrorMessage)
#define PQescapeIdentifier (::Wendrift::Pq::api().PQescapeIdentifier)
#define PQexitPipelineMode (::Wendrift::Pq::api().PQexitPipelineMode)
#define PQfformat (::Wendrift::Pq::api().PQfformat)
#define PQfinish (::Wendrift::Pq::api().PQfinish)
#define PQfmod (::Wendrift::Pq::api().PQfmod)
#define PQfname (::Wendrift::Pq::api().PQfname)
#define PQfreeCancel (::Wendrift::Pq::api().PQfreeCancel)
#define PQfreemem (::Wendrift::Pq::api().PQfreemem)
#define PQftype (::Wendrift::Pq::api().PQftype)
#define PQgetCancel (::Wendrift::Pq::api().PQgetCancel)
#define PQgetCopyData (::Wendrift::Pq::api().PQgetCopyData)
#define PQgetResult (::Wendrift::Pq::api().PQgetResult)
#define PQgetisnull (::Wendrift::Pq::api().PQgetisnull)
#define PQgetlength (::Wendrift::Pq::api().PQgetlength)
#define PQgetvalue (::Wendrift::Pq::api().PQgetvalue)
#define PQisBusy (::Wendrift::Pq::api().PQisBusy)
#define PQnfields (::Wendrift::Pq::api().PQnfields)
#define PQntuples (::Wendrift::Pq::api().PQntuples)
#define PQpipelineSync (::Wendrift::Pq::api().PQpipelineSync)
#define PQresultErrorField (::Wendrift::Pq::api().PQresultErrorField)
#define PQresultErrorMessage (::Wendrift::Pq::api().PQresultErrorMessage)
#define PQresultStatus (::Wendrift::Pq::api().PQresultStatus)
#define PQsendDescribePrepared (::Wendrift::Pq::api().PQsendDescribePrepared)
#define PQsendPrepare (::Wendrift::Pq::api().PQsendPrepare)
#define PQsendQuery (::Wendrift::Pq::api().PQsendQuery)
#define PQsendQueryParams (::Wendrift::Pq::api().PQsendQueryParams)
#define PQsendQueryPrepared (::Wendrift::Pq::api().PQsendQueryPrepared)
#define PQserverVersion (::Wendrift::Pq::api().PQserverVersion)
#define PQsetNoticeProcessor (::Wendrift::Pq::api().PQsetNoticeProcessor)
#define PQsetSingleRowMode (::Wendrift::Pq::api().PQsetSingleRowMode)
#define PQsocket (::Wendrift::Pq::api().PQsocket)
#define PQstatus (::Wendrift::Pq::api().PQstatus)
#define PQtransactionStatus (::Wendrift::Pq::api().PQtransactionStatus)
// clang-format on
#endif
