import { ledger } from "@/test/page-harness";
import { LEDGER } from "@/test/register-fixtures";
import type { CategoryGroupDto, LedgerDto } from "@/types/api";

export {
  callsOf,
  installBridge,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";

export const ledgerRecord: LedgerDto = ledger({ id: LEDGER });

export function categoryGroups(): CategoryGroupDto[] {
  const category = (
    id: string,
    name: string,
    groupId: string,
    systemKey: string | null = null,
  ) => ({
    id,
    ledger_id: LEDGER,
    group_id: groupId,
    name,
    sort_order: 1,
    is_hidden: false,
    is_system_category: systemKey !== null,
    system_key: systemKey,
    created_at: "",
    updated_at: "",
  });
  return [
    {
      id: "sys",
      ledger_id: LEDGER,
      name: "Account Activity",
      sort_order: 0,
      is_hidden: false,
      is_system_category_group: true,
      categories: [
        category("inflow", "Available to Budget", "sys", "inflow"),
        category("transfer", "Transfer", "sys", "transfer"),
      ],
      created_at: "",
      updated_at: "",
    },
    {
      id: "everyday",
      ledger_id: LEDGER,
      name: "Everyday",
      sort_order: 1,
      is_hidden: false,
      is_system_category_group: false,
      categories: [category("food", "Groceries", "everyday")],
      created_at: "",
      updated_at: "",
    },
  ];
}
