// The status codes of the table class library (2000-2045), beside those of
// the exported functions (10000-10072), which the public header holds. Hosts
// store them and logs show them: never renumber. Their Hungarian texts are in
// DbDescError.
#pragma once

#include <cstdint>

#include "include/qeldb.h"

// Codes raised by the table class library itself. Never renumber.
enum DescErrorCode : int32_t {
  DescErrNoTablespace = 2000,
  DescErrNoDataFile = 2001,
  DescErrNoTable = 2002,
  DescErrNoField = 2003,
  DescErrBadFieldValue = 2004,
  DescErrBadDirection = 2005,
  DescErrBadFieldOp = 2006,
  DescErrNoSummableField = 2007,
  DescErrMissingElement = 2008,
  DescErrNotIndex = 2009,
  DescErrNotSavable = 2010,
  DescErrNotInitialised = 2011,
  DescErrNotAllowed = 2012,
  DescErrNoMaster = 2013,
  DescErrWriteCacheNotEmpty = 2014,
  DescErrBadAlias = 2015,
  DescErrBadView = 2016,
  DescErrDuplicateField = 2017,
  DescErrBadKeyword = 2018,
  DescErrBadObjectName = 2019,
  DescErrStatementEnd = 2020,
  DescErrBadCondition = 2021,
  DescErrBadConditionValue = 2022,
  DescErrNoCondition = 2023,
  DescErrUnknownOperator = 2024,
  DescErrNoMainTable = 2025,
  DescErrNoFrom = 2026,
  DescErrUnknownToken = 2027,
  DescErrValueCount = 2028,
  DescErrNoInsertValues = 2029,
  DescErrNoSet = 2030,
  DescErrNotSettable = 2031,
  DescErrNoIdentifiedBy = 2032,
  DescErrBadSql = 2033,
  DescErrNoBookmark = 2034,
  DescErrBadBookmarkOp = 2035,
  DescErrBookmarkExists = 2036,
  DescErrNoCursor = 2037,
  DescErrCursorExists = 2038,
  DescErrNoFieldValue = 2039,
  DescErrBadFieldSize = 2040,
  DescErrBadConnectParams = 2041,
  DescErrAmbiguousTable = 2042,
  DescErrAmbiguousField = 2043,
  DescErrBadCompression = 2044,
  DescErrEmptyFrom = 2045,
};
