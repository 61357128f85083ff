// The whole of xmlkit in one include: the document tree, the reader, the
// writer, the canonical writer, XPath, validity errors and the version. Each
// part may also be included alone, as <xmlkit/dom/dom.h>,
// <xmlkit/xmlread/xmlread.h>, <xmlkit/xmlwriter/xmlwriter.h>,
// <xmlkit/xmlwriter/canonical.h>, <xmlkit/xpath/xpath.h> or
// <xmlkit/validation/validity.h>.
#pragma once

#include <xmlkit/dom/dom.h>
#include <xmlkit/runtime/domstring.h>
#include <xmlkit/runtime/exception.h>
#include <xmlkit/validation/validity.h>
#include <xmlkit/version.h>
#include <xmlkit/xmlread/pullreader.h>
#include <xmlkit/xmlread/xmlread.h>
#include <xmlkit/xmlwriter/canonical.h>
#include <xmlkit/xmlwriter/xmlwriter.h>
#include <xmlkit/xpath/xpath.h>
