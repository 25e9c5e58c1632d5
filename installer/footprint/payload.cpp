/*
 * Pairs each installed file's name with its embedded image and size.
 */
#include "payload.h"

#include "names.h"

namespace footprint {

const PayloadEntry payload_entries[2] = {
    {application_file_name, app_payload, app_payload_size},
    {icon_file_name, icon_payload, icon_payload_size},
};

}  // namespace footprint
