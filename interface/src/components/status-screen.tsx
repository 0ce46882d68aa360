export function StatusScreen({ message }: { message: string }) {
  return (
    <div className="surface-gradient-warm flex h-screen w-full items-center justify-center">
      <p role="status" className="text-sm text-slate-400">
        {message}
      </p>
    </div>
  );
}
