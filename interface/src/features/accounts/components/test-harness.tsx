import type { CategoryDto, CategoryGroupDto } from "@/types/api";
import { LEDGER_ID } from "@/test/page-harness";

export {
  commandsSent,
  installBridge,
  LEDGER_ID,
  ledger,
  renderInLedger as renderWithLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";

export function group(
  id: string,
  name: string,
  categories: [string, string][],
  overrides: Partial<CategoryGroupDto> = {},
): CategoryGroupDto & { categories: CategoryDto[] } {
  return {
    id,
    ledger_id: LEDGER_ID,
    name,
    sort_order: Number(id.replace(/\D/g, "")) || 1,
    is_hidden: false,
    is_system_category_group: false,
    created_at: "",
    updated_at: "",
    ...overrides,
    categories: categories.map(([cid, cname], i) => ({
      id: cid,
      ledger_id: LEDGER_ID,
      group_id: id,
      name: cname,
      sort_order: i + 1,
      is_hidden: false,
      is_system_category: false,
      system_key: null,
      created_at: "",
      updated_at: "",
    })),
  };
}
