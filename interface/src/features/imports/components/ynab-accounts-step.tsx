import { Banknote, CreditCard, Gem, Handshake, type LucideIcon } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import { Notice } from "@/features/imports/components/notice";
import { StepTitle } from "@/features/imports/components/step-title";
import {
  accountsMissingCategory,
  categoryKey,
  changeAccountType,
  initialAccountConfigs,
  needsTransferCategory,
  type AccountConfig,
  type YnabPreview,
} from "@/features/imports/lib/ynab-preview";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { formatDecimal } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { AccountType } from "@/types/api";

const TYPES: { type: AccountType; label: string; description: string; icon: LucideIcon }[] = [
  {
    type: "cash",
    label: "Cash",
    description: "Checking, savings, money market accounts",
    icon: Banknote,
  },
  {
    type: "credit",
    label: "Credit",
    description: "Credit cards, lines of credit",
    icon: CreditCard,
  },
  {
    type: "loan",
    label: "Loan",
    description: "Mortgages, car loans, personal loans",
    icon: Handshake,
  },
  {
    type: "tracking",
    label: "Tracking",
    description: "Investment accounts, property values",
    icon: Gem,
  },
];

const typeInfo = (type: AccountType) => TYPES.find((t) => t.type === type) ?? TYPES[0]!;

export interface YnabAccountsStepProps {
  preview: YnabPreview;
  onBack: () => void;
  onContinue: (configs: AccountConfig[]) => void;
}

export function YnabAccountsStep({ preview, onBack, onContinue }: YnabAccountsStepProps) {
  const [configs, setConfigs] = useState(() => initialAccountConfigs(preview));
  const missing = accountsMissingCategory(configs);
  const { numberFormat } = useDisplaySettings();
  const update = (index: number, change: (config: AccountConfig) => AccountConfig) =>
    setConfigs((all) => all.map((config, i) => (i === index ? change(config) : config)));

  return (
    <div className="flex flex-col gap-6">
      <StepTitle
        title="Configure Accounts"
        description="Review the detected account types and make any corrections. Loan and tracking accounts require a payment category."
      />
      <div className="flex flex-col gap-3">
        {configs.map((config, index) => {
          const detected = preview.accounts[index]?.detected_type ?? config.type;
          const needsCategory = needsTransferCategory(config.type);
          const lacking = needsCategory && !config.transfer_category_key;
          return (
            <section
              role="region"
              key={config.name}
              aria-label={config.name}
              className={cn(
                "card-base flex flex-col gap-3 px-4 py-3",
                lacking && "border-amber-600 shadow-[inset_4px_0_0_var(--color-amber-500)]",
              )}
            >
              <div className="flex flex-wrap items-center justify-between gap-3">
                <div className="min-w-0">
                  <h3 className="truncate font-semibold text-slate-100">{config.name}</h3>
                  <p className="text-sm text-slate-400">{typeInfo(config.type).description}</p>
                  {detected !== config.type && (
                    <p className="text-xs text-slate-400">
                      {`Originally detected as: ${typeInfo(detected).label}`}
                    </p>
                  )}
                </div>
                <Select
                  value={config.type}
                  onValueChange={(type) =>
                    update(index, (c) => changeAccountType(c, type as AccountType))
                  }
                >
                  <SelectTrigger aria-label={`Account type of ${config.name}`} className="w-44">
                    <SelectValue />
                  </SelectTrigger>
                  <SelectContent>
                    {TYPES.map(({ type, label, icon: Icon }) => (
                      <SelectItem key={type} value={type}>
                        <Icon aria-hidden />
                        {label}
                      </SelectItem>
                    ))}
                  </SelectContent>
                </Select>
              </div>
              {needsCategory && (
                <div className="flex flex-wrap items-center justify-between gap-3 border-t border-slate-800 pt-3">
                  <span className="text-sm text-slate-300">Payment category</span>
                  <Select
                    value={config.transfer_category_key ?? ""}
                    onValueChange={(key) =>
                      update(index, (c) => ({ ...c, transfer_category_key: key }))
                    }
                  >
                    <SelectTrigger
                      aria-label={`Payment category of ${config.name}`}
                      className="w-72"
                    >
                      <SelectValue placeholder="Select a category" />
                    </SelectTrigger>
                    <SelectContent>
                      {preview.categories.map((category) => (
                        <SelectItem key={categoryKey(category)} value={categoryKey(category)}>
                          {`${category.group_name} / ${category.name}`}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                </div>
              )}
            </section>
          );
        })}
      </div>
      {missing > 0 && (
        <Notice tone="warning">
          {`${formatDecimal(missing, numberFormat, 0)} account(s) need a payment category assigned before continuing.`}
        </Notice>
      )}
      <div className="sticky bottom-0 z-10 -mx-1 flex justify-between gap-2 border-t border-slate-800 bg-slate-950/95 px-1 py-3">
        <Button variant="outline" onClick={onBack}>
          Back
        </Button>
        <Button disabled={missing > 0} onClick={() => onContinue(configs)}>
          Continue
        </Button>
      </div>
    </div>
  );
}
