#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include <QuorvaneKit/QuorvaneError.h>
#include <QuorvaneKit/QuorvaneRecords.h>

namespace Wendrift::AccountFormat {

// The account page's arithmetic and texts, as plain functions the views and their tests share.

// ---- The hosted model catalogue ----

// The optional columns, in the order they are dropped last to first; the model column always stays.
enum class OptCol { provider, region, cost, intelligence, maxIn, maxOut };
inline constexpr OptCol kAllOptCols[] = {OptCol::provider, OptCol::region, OptCol::cost,
                                         OptCol::intelligence, OptCol::maxIn, OptCol::maxOut};
inline constexpr double kModelColumnWidth = 190;
inline constexpr double kColumnSpacing = 12;
inline constexpr double kRowPadding = 14;  // left and right of every row

double columnWidth(OptCol column);
QString columnTitle(OptCol column);
bool columnTrailing(OptCol column);
// The natural width of a table with these optional columns.
double tableWidth(const QList<OptCol>& columns);
// The widest candidate that fits: all six, then dropping "Max out", "Max in", "Intelligence",
// "Cost", "Host" and "Provider" in turn; the empty set when nothing else fits.
QList<OptCol> fittedColumns(double availableWidth);

// Intelligence highest first (none counts as -1), then cost lowest first (none counts as the
// largest double), then id.
bool modelOrder(const QuorvaneKit::QuorvaneModel& a, const QuorvaneKit::QuorvaneModel& b);
QList<QuorvaneKit::QuorvaneModel> sortedModels(QList<QuorvaneKit::QuorvaneModel> models);

QString providerDisplayName(const QuorvaneKit::QuorvaneModel& model);
QString flagEmoji(const QString& code);
QString regionText(const QuorvaneKit::QuorvaneModel& model);
QString regionTooltip(const QuorvaneKit::QuorvaneModel& model);
QString ratingText(std::optional<double> rating);
QString tokenCountText(std::optional<std::int64_t> count);
// The lit part of the cost meter, 0…1 (full at 5).
double costFraction(std::optional<double> cost);
// The models group's error card, when the list is empty after a failed load.
QString modelsErrorText(bool loadFailed, const QuorvaneKit::QuorvaneError& error);

// ---- The usage limits ----

enum class UsageTone { highlight, amber, error };
UsageTone usageTone(std::int64_t percent);
double usageFillFraction(std::int64_t percent);
QString usagePercentText(std::int64_t percent);
// "Resets " + weekday and time in the user's locale and zone ("EEE h:mm a").
QString resetText(const QDateTime& when);

}  // namespace Wendrift::AccountFormat
