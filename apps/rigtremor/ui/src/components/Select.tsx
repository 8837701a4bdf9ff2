// The selector of every page, drawn by the page itself. The web view's native select draws its field
// and its list with the platform toolkit's theme: in WebKitGTK our light text landed on a light field,
// and a hidden placeholder option was listed as an item.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { ChevronDownIcon } from "./icons";

export interface SelectOption {
  value: string;
  label: string;
}

interface ListPlace {
  left: number;
  width: number;
  top?: number;
  bottom?: number;
  maxHeight: number;
}

// Gap between the field and its list, and between the list and the window's edge (px).
const GAP = 4;
const EDGE = 8;
// Below the field unless there is less room there than this and more above.
const MIN_LIST_HEIGHT = 160;

function placeList(field: DOMRect): ListPlace {
  const below = window.innerHeight - field.bottom - GAP - EDGE;
  const above = field.top - GAP - EDGE;
  const left = field.left;
  const width = field.width;
  if (below >= MIN_LIST_HEIGHT || below >= above) return { left, width, top: field.bottom + GAP, maxHeight: below };
  return { left, width, bottom: window.innerHeight - field.top + GAP, maxHeight: above };
}

// `value` not among the options shows the placeholder. Choosing the value already shown reports
// nothing, as a native select does.
export function Select(props: {
  label: string;
  placeholder: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  className?: string;
}) {
  const { label, placeholder, value, options, onChange } = props;
  const listId = useId();
  const field = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<ListPlace | null>(null);
  const selectedIndex = options.findIndex((option) => option.value === value);
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;

  const show = () => {
    setActive(Math.max(selectedIndex, 0));
    setOpen(true);
  };
  const close = () => setOpen(false);
  const choose = (index: number) => {
    const option = options[index];
    setOpen(false);
    field.current?.focus();
    if (option && option.value !== value) onChange(option.value);
  };

  // The list lies in the body, above every panel (a panel's blur would clip a list inside it), placed
  // at its field each time it opens.
  useLayoutEffect(() => {
    if (!open || !field.current) {
      setPlace(null);
      return;
    }
    setPlace(placeList(field.current.getBoundingClientRect()));
  }, [open]);

  // A press outside closes it. A scroll of anything but the list, or a resize, moves it along with
  // its field.
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!field.current?.contains(target) && !list.current?.contains(target)) close();
    };
    const follow = (event: Event) => {
      if (field.current && !list.current?.contains(event.target as Node)) {
        setPlace(placeList(field.current.getBoundingClientRect()));
      }
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("scroll", follow, true);
    window.addEventListener("resize", follow);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("scroll", follow, true);
      window.removeEventListener("resize", follow);
    };
  }, [open]);

  useEffect(() => {
    if (open) list.current?.children[active]?.scrollIntoView({ block: "nearest" });
  }, [open, active]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const last = options.length - 1;
    if (!open) {
      if (["ArrowDown", "ArrowUp", "Enter", " "].includes(event.key)) {
        event.preventDefault();
        show();
      }
      return;
    }
    const moves: Record<string, number> = {
      ArrowDown: Math.min(active + 1, last),
      ArrowUp: Math.max(active - 1, 0),
      Home: 0,
      End: last,
    };
    if (event.key in moves) {
      event.preventDefault();
      setActive(moves[event.key]);
    } else if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose(active);
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Tab") {
      close();
    }
  };

  const optionId = (index: number) => `${listId}-${index}`;
  return (
    <>
      <button type="button" ref={field} role="combobox" aria-label={label} aria-haspopup="listbox" aria-expanded={open}
        aria-controls={listId} aria-activedescendant={open ? optionId(active) : undefined}
        data-value={selected ? selected.value : ""} className={`select-field ${props.className ?? ""}`}
        onClick={() => (open ? close() : show())} onKeyDown={onKeyDown}>
        <span className={selected ? "select-value" : "select-value placeholder"}>{selected ? selected.label : placeholder}</span>
        <ChevronDownIcon />
      </button>
      {open &&
        createPortal(
          <ul ref={list} id={listId} role="listbox" aria-label={label} className="select-list"
            style={place ? { ...place, visibility: "visible" } : { visibility: "hidden" }}>
            {options.map((option, index) => (
              <li key={option.value} id={optionId(index)} role="option" aria-selected={option.value === value}
                data-value={option.value} className={`select-option ${index === active ? "active" : ""}`}
                onPointerEnter={() => setActive(index)} onClick={() => choose(index)}>
                {option.label}
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </>
  );
}
