// Every in-memory building block of the binary encoding.
#pragma once

#include "korvel/serial/codec.hpp"
#include "korvel/serial/cursor.hpp"
#include "korvel/serial/decode_errors.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/record.hpp"
#include "korvel/serial/sequence.hpp"
#include "korvel/serial/tagged.hpp"
#include "korvel/serial/text.hpp"
#include "korvel/serial/url_codec.hpp"
#include "korvel/serial/varint.hpp"
