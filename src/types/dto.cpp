/*
 * Parses a stored transaction snapshot through the generic record reader.
 */
#include "types/dto.h"

namespace qm::types::dto {

json::ReadResult<TransactionDto> TransactionDto::deserialize(std::string_view text) {
    return json::read_record_text<TransactionDto>(text);
}

}  // namespace qm::types::dto
