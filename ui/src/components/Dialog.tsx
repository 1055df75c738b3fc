import { useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

interface DialogProps {
  title: string;
  wide?: boolean;
  onClose: () => void;
  children: ComponentChildren;
}

export function Dialog({ title, wide, onClose, children }: DialogProps) {
  return (
    <div class="overlay">
      <section class={wide ? 'panel wide' : 'panel'} role="dialog" aria-modal="true" aria-label={title}>
        <header class="panel-head">
          <h2 class="panel-title">{title}</h2>
          <button type="button" class="btn ghost small" onClick={onClose}>
            关闭
          </button>
        </header>
        <div class="panel-body">{children}</div>
      </section>
    </div>
  );
}

interface ConfirmProps {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({ title, message, confirmText, onConfirm, onClose }: ConfirmProps) {
  // One confirmation, one action: a second click while the first is being
  // carried out would save or run twice.
  const [confirmed, setConfirmed] = useState(false);
  return (
    <Dialog title={title} onClose={onClose}>
      <p class="message">{message}</p>
      <div class="actions">
        <button type="button" class="btn" onClick={onClose}>
          取消
        </button>
        <button
          type="button"
          class="btn primary"
          disabled={confirmed}
          onClick={() => {
            setConfirmed(true);
            onConfirm();
          }}
        >
          {confirmText}
        </button>
      </div>
    </Dialog>
  );
}

export function Field({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="field">
      <div class="field-label">{label}</div>
      {children}
    </div>
  );
}

export function CheckBox({ checked, label, onChange }: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <label class="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
}

interface TextInputProps {
  value: string;
  placeholder: string;
  grow?: boolean;
  onValue: (text: string) => void;
}

export function TextInput({ value, placeholder, grow, onValue }: TextInputProps) {
  return (
    <input
      type="text"
      class={grow ? 'input grow' : 'input'}
      value={value}
      placeholder={placeholder}
      onInput={(e) => onValue(e.currentTarget.value)}
    />
  );
}
