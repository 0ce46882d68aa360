import {
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";

export interface NamedOption {
  id: string;
  name: string;
}

export interface NamedSelectProps {
  /** The id of the trigger, for the field's label. */
  id: string;
  value: string;
  onValueChange: (id: string) => void;
  options: readonly NamedOption[];
  placeholder: string;
  disabled?: boolean;
  "aria-label"?: string;
}

// Records chosen by id and shown by name, in the order given.
export function NamedSelect({
  id,
  value,
  onValueChange,
  options,
  placeholder,
  disabled,
  "aria-label": ariaLabel,
}: NamedSelectProps) {
  return (
    <Select value={value} onValueChange={onValueChange} disabled={disabled}>
      <SelectTrigger id={id} aria-label={ariaLabel}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {options.map((option) => (
          <SelectItem key={option.id} value={option.id}>
            {option.name}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
