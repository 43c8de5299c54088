// The face of the document layer: HTML and XML as text, hits in them, and what a load writes into their stored copies.
#pragma once

#include <qmvkernel/documents.h>

#include "document/html/base_reference.h"
#include "document/html/html_filter.h"
#include "document/markup/filter_settings.h"
#include "document/xml/parser_instruction.h"
#include "document/xml/xml_filter.h"
#include "document/xml/xml_prolog.h"
