// Compiles and evaluates an XPath expression over a small fixed document
// with namespaces, attributes, text, comments, processing instructions and
// IDs. Byte 0 selects the evaluation path and the context node; the rest is
// the expression.
#include "fuzz_common.h"

#include <orvex/tree.h>
#include <orvex/xmlmemory.h>
#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kDocument[] =
    "<?xml version='1.0'?>\n"
    "<!DOCTYPE library [\n"
    "  <!ATTLIST book id ID #IMPLIED>\n"
    "]>\n"
    "<library xmlns='urn:default' xmlns:x='urn:x' lang='en'>\n"
    "  <!-- shelf one -->\n"
    "  <book id='b1' year='1999' x:rating='4.5'><title>Alpha</title><price>12.50</price></book>\n"
    "  <book id='b2' year='2004'><title xml:lang='fr'>B&#233;ta</title><price>-3</price>\n"
    "    <x:note>one<b>two</b>three</x:note></book>\n"
    "  <?sort order='asc'?>\n"
    "  <x:book id='b3'><![CDATA[raw <text>]]></x:book>\n"
    "  <empty/>\n"
    "</library>\n";

xmlDocPtr gDoc = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::Setup();
  gDoc = xmlReadMemory(kDocument, sizeof kDocument - 1, "fixed.xml", nullptr, XML_PARSE_NONET);
  if (gDoc == nullptr) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  uint8_t selector = data[0];
  char *expr = static_cast<char *>(malloc(size));
  if (expr == nullptr) return 0;
  memcpy(expr, data + 1, size - 1);
  expr[size - 1] = '\0';

  xmlXPathContextPtr ctxt = xmlXPathNewContext(gDoc);
  if (ctxt == nullptr) {
    free(expr);
    return 0;
  }
  xmlXPathRegisterNs(ctxt, BAD_CAST "d", BAD_CAST "urn:default");
  xmlXPathRegisterNs(ctxt, BAD_CAST "x", BAD_CAST "urn:x");

  // Context node: the document, the root element, or its first child
  // element (text, comment and element children alike are reached this way).
  xmlNodePtr root = xmlDocGetRootElement(gDoc);
  switch ((selector >> 1) & 3) {
    case 0: ctxt->node = reinterpret_cast<xmlNodePtr>(gDoc); break;
    case 1: ctxt->node = root; break;
    case 2: ctxt->node = root ? root->children : nullptr; break;
    default: ctxt->node = root && root->children ? root->children->next : root; break;
  }

  const xmlChar *str = BAD_CAST expr;
  if (selector & 1) {
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, str);
    if (comp != nullptr) {
      xmlXPathObjectPtr result = xmlXPathCompiledEval(comp, ctxt);
      xmlXPathFreeObject(result);
      // A compiled expression may be evaluated again; the second run must
      // not depend on state left by the first.
      xmlXPathCompiledEvalToBoolean(comp, ctxt);
      xmlXPathFreeCompExpr(comp);
    }
  } else {
    xmlXPathObjectPtr result = xmlXPathEvalExpression(str, ctxt);
    if (result != nullptr) {
      // Converting the result touches the string and number conversions.
      xmlChar *text = xmlXPathCastToString(result);
      xmlFree(text);
      (void)xmlXPathCastToNumber(result);
    }
    xmlXPathFreeObject(result);
  }
  xmlXPathFreeContext(ctxt);
  free(expr);
  return 0;
}
