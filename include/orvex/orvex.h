/*
 * orvex.h: includes every public header of the library.
 */
#ifndef ORVEX_ORVEX_H
#define ORVEX_ORVEX_H

#include <orvex/xmlexports.h>
#include <orvex/xmlversion.h>
#include <orvex/xmlstring.h>
#include <orvex/chvalid.h>
#include <orvex/xmlmemory.h>
#include <orvex/threads.h>
#include <orvex/xmlerror.h>
#include <orvex/dict.h>
#include <orvex/hash.h>
#include <orvex/buffer.h>
#include <orvex/list.h>
#include <orvex/tree.h>
#include <orvex/entities.h>
#include <orvex/xmlIO.h>
#include <orvex/uri.h>
#include <orvex/encoding.h>
#include <orvex/valid.h>
#include <orvex/parser.h>
#include <orvex/parserInternals.h>
#include <orvex/DOCBparser.h>
#include <orvex/SAX2.h>
#include <orvex/globals.h>
#include <orvex/HTMLparser.h>
#include <orvex/HTMLtree.h>
#include <orvex/xmlsave.h>
#include <orvex/pattern.h>
#include <orvex/xpath.h>
#include <orvex/xpathInternals.h>
#include <orvex/catalog.h>
#include <orvex/xmlschemastypes.h>
#include <orvex/relaxng.h>
#include <orvex/xmlregexp.h>
#include <orvex/xmlautomata.h>
#include <orvex/xmlunicode.h>

#endif
