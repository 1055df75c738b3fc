import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';
const NOT_SINGLE_LINE = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'range', 'color', 'image']);

function focusables(root: Element | null): HTMLElement[] {
  if (root === null) return [];
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

function isSingleLineField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && !NOT_SINGLE_LINE.has(target.type);
}

interface DialogProps {
  title: string;
  wide?: boolean;
  /** Keeps one height, most of the window's, whatever the body shows meanwhile. */
  tall?: boolean;
  onClose: () => void;
  /** Buttons kept in view below the scrolling body; the one marked data-main is what Enter in a field presses. */
  actions?: ComponentChildren;
  children: ComponentChildren;
}

// The page behind is made inert by the app while a dialog is open; the frame
// keeps the keyboard inside itself and answers Escape and Enter.
export function Dialog({ title, wide, tall, onClose, actions, children }: DialogProps) {
  const panel = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const focusEdge = (last: boolean) => {
    const all = focusables(panel.current);
    const target = last ? all[all.length - 1] : all[0];
    (target ?? panel.current)?.focus();
  };

  useLayoutEffect(() => {
    const root = panel.current;
    if (root === null) return;
    const start =
      focusables(root.querySelector('.panel-body'))[0] ?? focusables(root.querySelector('.panel-foot'))[0] ?? root;
    start.focus();

    const onKey = (e: KeyboardEvent) => {
      // Keys that finish a character being composed by an input method belong to it.
      if (e.defaultPrevented || e.isComposing || e.keyCode === 229) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
      } else if (e.key === 'Tab' && !root.contains(document.activeElement)) {
        // Focus fell out (its element went away or was disabled): take it back.
        e.preventDefault();
        focusEdge(e.shiftKey);
      } else if (
        e.key === 'Enter' &&
        !(e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) &&
        isSingleLineField(e.target) &&
        root.contains(e.target as Node)
      ) {
        e.preventDefault();
        root.querySelector<HTMLButtonElement>('.panel-foot [data-main]')?.click();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The guards on either side catch Tab leaving the panel and send it round
  // to the other end, whatever the browser counts as focusable inside.
  return (
    <div class="overlay">
      <div class="focus-guard" tabIndex={0} aria-hidden="true" onFocus={() => focusEdge(true)} />
      <section
        ref={panel}
        class={['panel', wide && 'wide', tall && 'tall'].filter(Boolean).join(' ')}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
      >
        <header class="panel-head">
          <h2 class="panel-title">{title}</h2>
          <button type="button" class="btn ghost small" onClick={onClose}>
            关闭
          </button>
        </header>
        <div class="panel-body">{children}</div>
        {actions !== undefined && <footer class="panel-foot actions">{actions}</footer>}
      </section>
      <div class="focus-guard" tabIndex={0} aria-hidden="true" onFocus={() => focusEdge(false)} />
    </div>
  );
}

interface ConfirmProps {
  title: string;
  message: string;
  confirmText: string;
  /** False while there is nothing to confirm yet. */
  canConfirm?: boolean;
  /** The confirmation destroys something: drawn as such, and never the main button Enter presses. */
  danger?: boolean;
  onConfirm: () => void;
  onClose: () => void;
  /** Shown under the message. */
  children?: ComponentChildren;
}

export function ConfirmDialog({
  title,
  message,
  confirmText,
  canConfirm = true,
  danger = false,
  onConfirm,
  onClose,
  children,
}: ConfirmProps) {
  // One confirmation, one action: a second click while the first is being
  // carried out would save or run twice.
  const [confirmed, setConfirmed] = useState(false);
  return (
    <Dialog
      title={title}
      onClose={onClose}
      actions={
        <>
          <button type="button" class="btn" onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            class={danger ? 'btn danger' : 'btn primary'}
            data-main={danger ? undefined : true}
            disabled={confirmed || !canConfirm}
            onClick={() => {
              setConfirmed(true);
              onConfirm();
            }}
          >
            {confirmText}
          </button>
        </>
      }
    >
      <p class="message">{message}</p>
      {children}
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

interface CheckBoxProps {
  checked: boolean;
  /** Shown as neither ticked nor clear: some of what it stands for is ticked. */
  partly?: boolean;
  label: string;
  onChange: (on: boolean) => void;
}

export function CheckBox({ checked, partly = false, label, onChange }: CheckBoxProps) {
  return (
    <label class="check">
      <input type="checkbox" checked={checked} indeterminate={partly} onChange={(e) => onChange(e.currentTarget.checked)} />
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
