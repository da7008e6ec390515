/*
 * Sorts ioctl numbers by the shape of their data, so that reading and setting the configuration
 * share one shape: both are handed a list through the input.
 */
#include "j2534/IoctlData.h"

#include "j2534/J2534.h"

IoctlData DataOf(unsigned long ioctlId) {
    switch (ioctlId) {
    case GET_CONFIG:
    case SET_CONFIG:
        return IoctlData::ConfigList;
    case READ_VBATT:
    case READ_PROG_VOLTAGE:
        return IoctlData::OutValue;
    case FIVE_BAUD_INIT:
        return IoctlData::FiveBaud;
    case FAST_INIT:
        return IoctlData::FastInit;
    case CLEAR_TX_BUFFER:
    case CLEAR_RX_BUFFER:
    case CLEAR_PERIODIC_MSGS:
    case CLEAR_MSG_FILTERS:
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        return IoctlData::None;
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        return IoctlData::BytesIn;
    // Kept apart from None: here nothing is known about the data, there it is known that there is
    // none.
    default:
        return IoctlData::Unknown;
    }
}
