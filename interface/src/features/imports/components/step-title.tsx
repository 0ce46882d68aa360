export function StepTitle({ title, description }: { title: string; description: string }) {
  return (
    <div className="flex flex-col gap-1">
      <h2 className="font-display text-xl font-semibold text-slate-50">{title}</h2>
      <p className="text-sm text-slate-400">{description}</p>
    </div>
  );
}
