#pragma once
// The body writers (build_<svc>_<op>_xml) and response parsers (onvif_parse_<name>) that
// exist. The request writer and the response dispatcher see exactly the functions declared
// by the headers included here: a service's header goes in when its functions land, and
// until then its operations fail with ONVIF_ERR_NOT_IMPLEMENTED instead of sending a body
// or returning an unfilled record.
#include "onvif_req_types.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_tds.h"
#include "onvif_parse_trt.h"
#include "onvif_build_trt.h"
#include "onvif_build_tev.h"
#include "onvif_parse_tev.h"
#include "onvif_parse_tr2.h"
#include "onvif_build_tr2.h"
#include "onvif_parse_ptz.h"
#include "onvif_build_ptz.h"
#include "onvif_build_tds.h"
#include "onvif_parse_timg.h"
#include "onvif_build_timg.h"
#include "onvif_build_tan.h"
#include "onvif_parse_tan.h"
#include "onvif_build_trc.h"
#include "onvif_parse_trc.h"
#include "onvif_build_trv.h"
#include "onvif_parse_trv.h"
#include "onvif_build_tse.h"
#include "onvif_parse_tse.h"
#include "onvif_build_tac.h"
#include "onvif_parse_tac.h"
#include "onvif_build_tcr.h"
#include "onvif_parse_tcr.h"
